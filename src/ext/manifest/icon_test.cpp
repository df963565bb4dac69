/*
 * Checks SanitizeIcon by exact output for icons it can mend and by the mark on the error for those
 * it refuses. Most of the mended cases lose an attribute or a node while the rest of the drawing
 * stays, and a few pass with nothing removed. Whatever comes out is fed in again, since a cleaned
 * icon must count as clean. No case reads a file: the paths and addresses are just text in the
 * markup.
 */
#include "ext/manifest/icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendloft::manifest {
namespace {

// Kept when it is the whole href. Other cases put a space before it or a second payload after it,
// and then the href is removed.
constexpr const char* kPNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

TEST(SanitizeIcon, KeepsWhatTheIconDrawsFromItselfAndRemovesTheRest) {
  struct Case {
    std::string what, in, want;
  };
  const std::string png = kPNG;
  // The expected text is what libxml2 writes, not the input minus the removed parts: attributes
  // come back in double quotes, with a double quote inside them as &quot;. A bad attribute goes
  // alone and its element stays, whereas a bad style element goes whole.
  const std::vector<Case> cases = {
      {"references inside the icon",
       "<svg xmlns:xlink='http://www.w3.org/1999/xlink'><defs><linearGradient id='g'/><linearGradient id='h' "
       "xlink:href='#g'/></defs><use href='#g'/><rect fill='url(#g)' style='fill: url( \"#h\" )'/></svg>",
       "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><defs><linearGradient id=\"g\"/><linearGradient id=\"h\" "
       "xlink:href=\"#g\"/></defs><use href=\"#g\"/><rect fill=\"url(#g)\" style=\"fill: url( &quot;#h&quot; )\"/></svg>"},
      {"an embedded raster image", "<svg><image href='" + png + "'/></svg>", "<svg><image href=\"" + png + "\"/></svg>"},
      {"a GIF", "<svg><image href='data:image/gif;base64,R0lGODlhAQABAA=='/></svg>",
       "<svg><image href=\"data:image/gif;base64,R0lGODlhAQABAA==\"/></svg>"},
      {"a local file", "<svg><image href='/etc/passwd' width='4'/></svg>", "<svg><image width=\"4\"/></svg>"},
      {"a relative file", "<svg xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href='icon.png'/></svg>",
       "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image/></svg>"},
      {"another prefix for the link namespace",
       "<svg xmlns:l='http://www.w3.org/1999/xlink'><image l:href='file:///etc/passwd'/></svg>",
       "<svg xmlns:l=\"http://www.w3.org/1999/xlink\"><image/></svg>"},
      {"a fragment on an image, which it would open as a file", "<svg><image href='#a'/></svg>", "<svg><image/></svg>"},
      {"space before an embedded image", "<svg><image href=' " + png + "'/></svg>", "<svg><image/></svg>"},
      {"markup behind a raster's first bytes",
       "<svg><image href='data:image/png;base64,iVBORw0KGgo8c3ZnPjxpbWFnZSBocmVmPSIvZXRjL3Bhc3N3ZCIvPjwvc3ZnPg=='/></svg>",
       "<svg><image/></svg>"},
      {"an SVG under a raster's name",
       "<svg><image href='data:image/png;base64,PHN2Zz48aW1hZ2UgaHJlZj0iL2V0Yy9wYXNzd2QiLz48L3N2Zz4='/></svg>",
       "<svg><image/></svg>"},
      {"an embedded SVG", "<svg><image href='data:image/svg+xml;base64,PHN2Zz48L3N2Zz4='/></svg>", "<svg><image/></svg>"},
      {"a second payload", "<svg><image href='" + png + "base64,PHN2Zz48L3N2Zz4='/></svg>", "<svg><image/></svg>"},
      {"another document", "<svg><use href='other.svg#a'/><a href='https://example.com/'/></svg>",
       "<svg><use/><a/></svg>"},
      {"a paint from a file", "<svg><rect fill='url(/etc/passwd)' stroke='red'/></svg>",
       "<svg><rect stroke=\"red\"/></svg>"},
      {"a style naming a file", "<svg><rect style='fill:url(file:///x)'/><rect style='fill:u\\72l(x)'/></svg>",
       "<svg><rect/><rect/></svg>"},
      {"style sheets", "<svg><style>@import url(x.css);</style><style>.a{fill:url(#g)}</style></svg>",
       "<svg><style>.a{fill:url(#g)}</style></svg>"},
      {"a style sheet in CDATA", "<svg><style><![CDATA[.a{fill:url('x.svg#g')}]]></style><rect/></svg>",
       "<svg><rect/></svg>"},
      {"processing instructions", "<?xml-stylesheet href='x.css'?><svg><?php x?><rect/></svg>", "<svg><rect/></svg>"},
      {"a document type without entities",
       "<?xml version='1.0'?><!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
       "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'><svg/>",
       "<svg/>"},
      {"another encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><svg><title>\xe9</title></svg>",
       "<svg><title>\xc3\xa9</title></svg>"},
  };
  for (const Case& c : cases) {
    auto got = SanitizeIcon(c.in);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.what;
    // A difference here would mean that the first pass left something to remove or that writing is
    // not stable.
    auto again = SanitizeIcon(*got);
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(*again, *got) << c.what << ": a second pass changes nothing";
  }
}

// Removal cannot help these: the markup is not well formed, the root is not svg, or entities are
// involved. The rows with x.dtd never declare "e"; since that DTD is not loaded, the reference has
// no known meaning and is refused both in text and in an attribute.
TEST(SanitizeIcon, RefusesWhatCannotBeMended) {
  const std::vector<std::string> refused = {
      "",
      "<svg>",
      "<svg></html>",
      "<html><image href='/etc/passwd'/></html>",
      "<!DOCTYPE svg [<!ENTITY e SYSTEM '/etc/passwd'>]><svg>&e;</svg>",
      "<!DOCTYPE svg [<!ENTITY e 'x'>]><svg><title>&e;</title></svg>",
      "<!DOCTYPE svg SYSTEM 'x.dtd'><svg><title>&e;</title></svg>",
      "<!DOCTYPE svg SYSTEM 'x.dtd'><svg><rect fill='&e;'/></svg>",
      "<svg/><svg/>",
  };
  for (const std::string& in : refused) {
    auto got = SanitizeIcon(in);
    ASSERT_FALSE(got) << in << " gave " << *got;
    EXPECT_TRUE(base::Is(got.error(), ErrBadIcon)) << got.error().Text();
  }
  // With every tag closed, depth is the one thing wrong: 300 groups are more than the 256 levels
  // the sanitiser allows. The parser may stop earlier by its own limit, so the test asks for a
  // refusal and not for a cause.
  std::string deep = "<svg>";
  for (int i = 0; i < 300; i++) deep += "<g>";
  for (int i = 0; i < 300; i++) deep += "</g>";
  deep += "</svg>";
  EXPECT_FALSE(SanitizeIcon(deep));
}

}  // namespace
}  // namespace wendloft::manifest
