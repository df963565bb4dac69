// The script engine of the process: started once, before any thread uses the sandbox.
#pragma once

namespace wendloft::sandbox {

// Starts the engine for the process. Call it once from main, before other threads use the
// sandbox; later calls do nothing. A process that never calls it starts the engine on first
// use.
void StartEngine();

// Stops the compile thread and shuts the engine down (nothing to shut down when it never
// started). Call it at most once, after every sandbox runtime has closed; the engine cannot
// be started again in this process.
void StopEngine();

}  // namespace wendloft::sandbox
