// File paths with "/" as the separator: lexical rules (Clean, Join, Rel, ...)
// that give byte for byte the results of the usual Unix path library, a checked
// join for names that come from outside, and the Windows file-name rules that
// protect files and peers.
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendloft::base {

inline constexpr char kSeparator = '/';

// The shortest path naming the same file by lexical processing alone: repeated
// separators become one, "." elements go, each ".." removes the element before
// it, a ".." at the start of a rooted path goes; "" becomes ".". A trailing
// separator remains only for "/".
std::string Clean(std::string_view path);

// The non-empty parts joined with "/", then cleaned; "" when all parts are empty.
std::string JoinList(std::span<const std::string_view> parts);
std::string JoinList(const std::vector<std::string>& parts);
template <class... A>
requires(std::convertible_to<const A&, std::string_view>&&...) std::string Join(const A&... parts) {
  const std::string_view list[] = {std::string_view(parts)..., std::string_view()};
  return JoinList(std::span<const std::string_view>(list, sizeof...(A)));
}

// A relative path that names target when joined to base, by lexical processing.
// Fails with "Rel: can't make <target> relative to <base>" when one path is rooted
// and the other is not, or when the result would need to know the working folder.
Result<std::string> Rel(std::string_view base, std::string_view target);

// The last element, trailing separators removed; "." for "", "/" for only separators.
std::string Base(std::string_view path);
// All but the last element, cleaned; "." when there is none.
std::string Dir(std::string_view path);
// The text from the last "." of the last element on ("" when it has none).
std::string Ext(std::string_view path);
// The path split after its last separator: (dir, file), with dir + file == path.
std::pair<std::string, std::string> Split(std::string_view path);
// Whether the path begins with "/".
bool IsAbs(std::string_view path);
// Whether the path is relative, non-empty and stays within the folder it is
// evaluated in, by lexical processing ("a/../b" is local, "a/../../b" is not).
bool IsLocal(std::string_view path);

// Sentinel of every SafeJoin refusal; the error's text is "unsafe path <quoted name>".
inline const Error ErrUnsafePath = New("unsafe path");

// root joined with a name from outside, refused unless the name is a non-empty
// local path naming something below root: no NUL byte, not absolute, no ".."
// that climbs out, not "." once cleaned. Purely lexical.
Result<std::string> SafeJoin(std::string_view root, std::string_view name);

// As SafeJoin, and also refused when following the symbolic links that exist
// under root along the name leads out of root (a dangling link counts by its
// text). Links that stay inside root are allowed. The result is the lexical
// join; the check holds for the file system as it is during the call.
Result<std::string> SafeJoinNoSymlinks(const std::string& root, std::string_view name);

// Whether one path element names a Windows device: the part before its first "."
// (all of it when it has none), in any letter case, is CON, PRN, AUX, NUL,
// COM1 to COM9 or LPT1 to LPT9. COM0 and LPT0 are not reserved.
bool IsReservedWindowsName(std::string_view element);

// The wider device rule of Windows path checks: also with the superscript digits
// ¹ ² ³ after COM or LPT, CONIN$ and CONOUT$, and with anything after a "." or
// ":" or trailing blanks ("nul ", "nul.txt", "nul:x" are all devices).
bool IsWindowsDeviceName(std::string_view element);

// Whether the path is local by the Windows rules, with "/" and "\" both
// separators: non-empty, no ":" anywhere, no leading separator, no element that
// IsWindowsDeviceName, and no climbing above its start once cleaned.
bool IsLocalWindows(std::string_view path);

}  // namespace wendloft::base
