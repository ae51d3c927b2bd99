#pragma once

// Installs the tree manager's path lookup as the one the layers below the tree use
// (TreeNodeLookup); the composition root calls it, and so do tests of those layers.
void installTreeManagerLookup();
