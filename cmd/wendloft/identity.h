// Small services of the desktop program: random identities and tokens, the node's
// lasting ID, the choice of the secret store, and the command-line program that ships
// beside the desktop program with its linking into a command folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "nativehost/nativehost.h"
#include "secret/secret.h"

namespace wendloft::desktop {

inline constexpr std::string_view kNodeIDFile = "node-id";
// The command-line program's file name and its folder under the resources folder.
inline constexpr std::string_view kCLIName = "wend";
inline constexpr std::string_view kCLIFolder = "bin";
inline const base::Error ErrNoCLI = base::New("wend: not in this build (make helpers)");

// n bytes of the system's secure random source as 2n lower-case hexadecimal digits.
base::Result<std::string> randomHex(int n);

// The node's ID from "node-id" in dir; a missing or short one (15 characters or fewer
// once trimmed) is replaced by a fresh 32-digit ID, written 0600. A failure to write
// is logged and the fresh ID is used for this run.
std::string nodeID(const std::string& dir);

// The secret store's service name for a packaged or a development build.
std::string SecretService(bool packaged);

// The program's secret store: the system credential store when it answers within the
// probe time-out, else the encrypted file in dir; logged either way.
std::shared_ptr<secret::Store> openSecrets(const std::string& dir, bool packaged,
                                           std::chrono::nanoseconds probeTimeout = secret::kDefaultProbeTimeout);

// The command-line program in the resources folder's "bin" folder; ErrNoCLI when
// nothing stands there.
base::Result<std::string> cliPath(const std::string& resources);

// The folders the command-line install tries, in order: /usr/local/bin, then
// ~/.local/bin when the home folder is known.
std::vector<std::string> CommandFolders(const std::string& home);

// Links the program into the first of the folders that takes it and answers the
// link's path. An existing file that is not a link is never replaced; a link is.
// With no folder working, the last folder's error.
base::Result<std::string> installCLI(const std::string& program, const std::vector<std::string>& folders);

// The folder the program's resources stand in: the one that holds the running
// executable.
base::Result<std::string> resourcesDir();

// The browsers and whether each has the command-line program registered as its
// native-messaging host; cli is the program's path, or its error when it is missing.
std::vector<nativehost::Status> browsers(const std::string& home, const base::Result<std::string>& cli);
// Registers the program with every installed browser that lacks it: the statuses and
// the first error. A missing program registers nothing and answers its error.
std::pair<std::vector<nativehost::Status>, base::Error> registerBrowsers(const std::string& home,
                                                                         const base::Result<std::string>& cli);
// The registration a packaged build runs at every start, on a thread of its own; a
// failure is logged. Development builds register only when the user asks. The thread
// is joined when the returned handle is destroyed.
std::jthread registerAtStart(bool packaged, std::string home, base::Result<std::string> cli);

// The browser extension's unpacked files during development: empty in packaged
// builds; else "build/extension" under the working folder, made absolute.
std::string extensionDir(bool packaged, const std::string& workdir);

}  // namespace wendloft::desktop
