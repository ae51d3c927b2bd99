#pragma once

// Makes the sync controller the engine the lower layers reach through `SyncEngineIntake`: its
// state, the administrator's filter list and the local changes (the composition root calls it).
void installControllerAsSyncEngineIntake();
// Makes the controller run the commands that `SyncCommandPort` takes (the composition root
// calls it).
void installControllerAsSyncCommandTarget();
