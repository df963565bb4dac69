/*
 * Holds the table that pairs each error code with the parameter names its messages use, and hands
 * it out through All. A row only refers to its names through a span, so the small arrays come
 * first and live as long as the program. Codes without parameters share one empty span.
 */
#include "model/codes.h"


namespace wendloft::model::code {

namespace {
using P = std::string_view;
constexpr P kMax[] = {"Max"};
constexpr P kStatus[] = {"Status"};
constexpr P kPort[] = {"Port"};
constexpr P kDir[] = {"Dir"};
constexpr P kName[] = {"Name"};
constexpr P kDetail[] = {"Detail"};
constexpr P kTool[] = {"Tool"};
// The one list with two names; it serves kToolUnsupported.
constexpr P kToolPlatform[] = {"Tool", "Platform"};
constexpr P kHost[] = {"Host"};
constexpr P kNeed[] = {"Need"};
constexpr P kID[] = {"ID"};
constexpr P kLimit[] = {"Limit"};
constexpr P kPlugin[] = {"Plugin"};
constexpr P kDomain[] = {"Domain"};
constexpr P kPath[] = {"Path"};

constexpr std::span<const P> none{};

// The rows follow the order of the constants in codes.h. Declaring a constant there does not add
// it here, so a new code needs its own row before All returns it. Its parameter list has to name
// what the messages use.
constexpr CodeInfo kAll[] = {
    {kTaskNotFound, none},
    {kBatchNotFound, none},
    {kHandlerNone, none},
    {kInputEmpty, none},
    {kInputDuplicate, none},
    {kInputTooMany, kMax},
    {kHTTPLinkExpired, none},
    {kInternal, none},
    {kHTTPNotFound, none},
    {kHTTPStatus, kStatus},
    {kHTTPChanged, none},
    {kHTTPBadRange, none},
    {kHTTPRedirectBlocked, kHost},
    {kNetFailed, none},
    {kDiskWrite, none},
    {kTaskBadState, none},
    {kChecksumMismatch, none},
    {kEngineUnavailable, none},
    {kSettingsInvalid, none},
    {kBTBadTorrent, none},
    {kBTPort, kPort},
    {kBTFileExists, kPath},
    {kBTDuplicate, none},
    {kTaskSaveDir, kDir},
    {kNodeUnreachable, none},
    {kNodeUnauthorized, none},
    {kAPIBadRequest, none},
    {kNodeNoDesktop, none},
    {kTaskBadHeader, kName},
    {kTaskBadOption, kDetail},
    {kToolUnavailable, kTool},
    {kToolUnsupported, kToolPlatform},
    {kMediaFailed, kDetail},
    {kStreamLive, none},
    {kStreamDRM, none},
    {kFTPLogin, none},
    {kSFTPHostKey, kHost},
    {kExtBadPackage, kDetail},
    {kExtBadSignature, none},
    {kExtIncompatible, kNeed},
    {kExtNotFound, kID},
    {kExtAuthorChanged, kID},
    {kExtCatalogUnavailable, kDetail},
    {kExtCatalogUnknown, kID},
    {kExtPermission, kHost},
    {kExtLimit, kLimit},
    {kExtNoBrowser, none},
    {kExtFailed, kDetail},
    {kExtEngineOff, kPlugin},
    {kExtBundled, kID},
    {kHandlerRequired, kID},
    {kCookiesImportDeclined, none},
    {kCookiesImportTimeout, none},
    {kCookiesImportNothing, kDomain},
    {kCookiesImportNoBrowser, none},
    {kCookiesImportBadDomain, kDomain},
    {kCookiesImportBusy, none},
    {kPostExtractCorrupt, kName},
    {kPostExtractTooBig, kName},
    {kPostExtractUnsafe, kName},
    {kPostExtractUnsupported, kName},
    {kPushFailed, kDetail},
};
}  // namespace

// The view stays valid for the whole run because kAll has static storage.
std::span<const CodeInfo> All() { return kAll; }

}  // namespace wendloft::model::code
