// The error codes that the system raises, each with a message under "error." and the code.
#pragma once

#include <span>
#include <string_view>

namespace wendloft::model::code {

// The text of a code is part of its contract: clients receive it in the "code" field of an error,
// and its message is found under "error." plus the text, here "error.task.not_found". Renaming a
// constant is harmless to them, but changing its string is not.
inline constexpr std::string_view kTaskNotFound = "task.not_found";
inline constexpr std::string_view kBatchNotFound = "batch.not_found";
inline constexpr std::string_view kHandlerNone = "handler.none";
// The wend_download tool answers with this when input and inputs are both missing or empty.
inline constexpr std::string_view kInputEmpty = "input.empty";
inline constexpr std::string_view kInputDuplicate = "input.duplicate";
// Its messages use Max, unlike the two input codes above, which take no parameter.
inline constexpr std::string_view kInputTooMany = "input.too_many";
inline constexpr std::string_view kHTTPLinkExpired = "http.link_expired";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kHTTPNotFound = "http.not_found";
// Its messages use Status.
inline constexpr std::string_view kHTTPStatus = "http.status";
inline constexpr std::string_view kHTTPChanged = "http.changed";
inline constexpr std::string_view kHTTPBadRange = "http.bad_range";
// Its messages use Host, as do those of kSFTPHostKey and kExtPermission.
inline constexpr std::string_view kHTTPRedirectBlocked = "http.redirect_blocked";
inline constexpr std::string_view kNetFailed = "net.failed";
inline constexpr std::string_view kDiskWrite = "disk.write";
inline constexpr std::string_view kTaskBadState = "task.bad_state";
inline constexpr std::string_view kChecksumMismatch = "checksum.mismatch";
inline constexpr std::string_view kEngineUnavailable = "engine.unavailable";
inline constexpr std::string_view kSettingsInvalid = "settings.invalid";
inline constexpr std::string_view kBTBadTorrent = "bt.bad_torrent";
// Its messages use Port, while kBTFileExists just below uses Path.
inline constexpr std::string_view kBTPort = "bt.port";
inline constexpr std::string_view kBTFileExists = "bt.file_exists";
inline constexpr std::string_view kBTDuplicate = "bt.duplicate";
// Its messages use Dir.
inline constexpr std::string_view kTaskSaveDir = "task.save_dir";
// The wend_list_nodes tool gives this code, with a hint for the user, when there is no node
// record.
inline constexpr std::string_view kNodeUnreachable = "node.unreachable";
inline constexpr std::string_view kNodeUnauthorized = "node.unauthorized";
// The wend_control_task tool gives this for the action "Pause" with a capital letter.
inline constexpr std::string_view kAPIBadRequest = "api.bad_request";
inline constexpr std::string_view kNodeNoDesktop = "node.no_desktop";
// Its messages use Name, whereas those of kTaskBadOption use Detail.
inline constexpr std::string_view kTaskBadHeader = "task.bad_header";
inline constexpr std::string_view kTaskBadOption = "task.bad_option";
inline constexpr std::string_view kToolUnavailable = "tool.unavailable";
// The one code whose messages use two parameters, Tool and Platform; kToolUnavailable uses Tool
// alone.
inline constexpr std::string_view kToolUnsupported = "tool.unsupported";
inline constexpr std::string_view kMediaFailed = "media.failed";
inline constexpr std::string_view kStreamLive = "stream.live";
inline constexpr std::string_view kStreamDRM = "stream.drm";
inline constexpr std::string_view kFTPLogin = "ftp.login";
inline constexpr std::string_view kSFTPHostKey = "sftp.host_key";
inline constexpr std::string_view kExtBadPackage = "ext.bad_package";
inline constexpr std::string_view kExtBadSignature = "ext.bad_signature";
// Its messages use Need, not the ID that several of its neighbours take.
inline constexpr std::string_view kExtIncompatible = "ext.incompatible";
inline constexpr std::string_view kExtNotFound = "ext.not_found";
inline constexpr std::string_view kExtAuthorChanged = "ext.author_changed";
inline constexpr std::string_view kExtCatalogUnavailable = "ext.catalog_unavailable";
inline constexpr std::string_view kExtCatalogUnknown = "ext.catalog_unknown";
inline constexpr std::string_view kExtPermission = "ext.permission";
// Its messages use Limit.
inline constexpr std::string_view kExtLimit = "ext.limit";
inline constexpr std::string_view kExtNoBrowser = "ext.no_browser";
inline constexpr std::string_view kExtFailed = "ext.failed";
// Its messages name the plugin through Plugin, where kExtNotFound, kExtAuthorChanged and
// kExtBundled use ID.
inline constexpr std::string_view kExtEngineOff = "ext.engine_off";
inline constexpr std::string_view kExtBundled = "ext.bundled";
inline constexpr std::string_view kHandlerRequired = "handler.required";
inline constexpr std::string_view kCookiesImportDeclined = "cookies.import_declined";
inline constexpr std::string_view kCookiesImportTimeout = "cookies.import_timeout";
// Of the import codes, this one and kCookiesImportBadDomain have messages that use Domain; the
// others take no parameter.
inline constexpr std::string_view kCookiesImportNothing = "cookies.import_nothing";
inline constexpr std::string_view kCookiesImportNoBrowser = "cookies.import_no_browser";
inline constexpr std::string_view kCookiesImportBadDomain = "cookies.import_bad_domain";
inline constexpr std::string_view kCookiesImportBusy = "cookies.import_busy";
// The messages of this and the next three codes use Name.
inline constexpr std::string_view kPostExtractCorrupt = "post.extract_corrupt";
inline constexpr std::string_view kPostExtractTooBig = "post.extract_too_big";
inline constexpr std::string_view kPostExtractUnsafe = "post.extract_unsafe";
inline constexpr std::string_view kPostExtractUnsupported = "post.extract_unsupported";
// Its messages use Detail.
inline constexpr std::string_view kPushFailed = "push.failed";

// A code with the parameter names that its messages use.
struct CodeInfo {
  std::string_view code;
  // Does not own the names, so they must outlive every copy of the CodeInfo.
  std::span<const std::string_view> params;
};

// Every code of the table, in its order.
std::span<const CodeInfo> All();

}  // namespace wendloft::model::code
