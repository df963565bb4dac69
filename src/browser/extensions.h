// The file extensions of each resource kind, one table for the program and the page script
// (the build writes it into the script). An extension belongs to one kind.
#pragma once

#include <string_view>

namespace wendloft::browser {

struct ExtensionGroup {
  std::string_view kind;
  std::string_view extensions;  // lower case, separated by one space
};

inline constexpr ExtensionGroup kExtensionTable[] = {
    {"stream", "m3u8 mpd f4m ism"},
    {"video", "mp4 m4v webm mkv mov flv avi ogv 3gp wmv mpg mpeg"},
    {"audio", "mp3 m4a aac flac ogg oga opus wav weba wma mka"},
    {"image", "jpg jpeg png gif webp avif bmp tif tiff svg heic jxl"},
    {"document", "pdf doc docx xls xlsx ppt pptx epub mobi odt ods rtf djvu"},
    {"archive", "zip rar 7z tar gz tgz bz2 xz zst dmg exe msi pkg deb rpm apk iso appimage"},
};

// The kind of a lower-case extension (without the dot); empty when none.
std::string_view KindOfExtension(std::string_view ext);

}  // namespace wendloft::browser
