#pragma once

// Registers the item windows' document classes with the document controller.
void registerItemWindows();
