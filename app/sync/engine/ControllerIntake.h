#pragma once

// Makes the sync controller the engine the lower layers reach through `SyncEngineIntake`
// (the composition root calls it).
void installControllerAsSyncEngineIntake();
// Makes the controller run the commands that `SyncCommandPort` takes (the composition root
// calls it).
void installControllerAsSyncCommandTarget();
// Makes the controller answer what the tree asks of the engine (`EngineRunState`); the
// controller calls it as it is made.
void installControllerAsEngineRunState();
