#pragma once

// Makes the sync controller the engine the lower layers reach through `SyncEngineIntake`
// (the composition root calls it).
void installControllerAsSyncEngineIntake();
