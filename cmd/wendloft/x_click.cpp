// Test tool: clicks into the viewable X window of a title, as the window system would send a
// left click: x_click <title> <x> <y>, a negative x or y counting from the right or bottom
// edge. Exit status 0 when the click was sent, 1 when no such window is viewable, 2 on bad
// arguments or no display.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Title(xcb_connection_t* c, xcb_window_t w) {
  auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
  if (r == nullptr) return "";
  std::string out(static_cast<const char*>(xcb_get_property_value(r)),
                  static_cast<std::size_t>(xcb_get_property_value_length(r)));
  std::free(r);
  return out;
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  if (a == nullptr) return false;
  const bool on = a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return on;
}

// The first viewable window of the title under w, depth first; 0 when none.
xcb_window_t Find(xcb_connection_t* c, xcb_window_t w, const std::string& title) {
  if (Title(c, w) == title && Viewable(c, w)) return w;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (tree == nullptr) return 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  std::vector<xcb_window_t> children(kids, kids + xcb_query_tree_children_length(tree));
  std::free(tree);
  for (xcb_window_t k : children) {
    if (xcb_window_t found = Find(c, k, title)) return found;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: x_click <title> <x> <y>\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (c == nullptr || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x_click: no display\n");
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = Find(c, screen->root, argv[1]);
  if (w == 0) {
    xcb_disconnect(c);
    return 1;
  }
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr);
  if (g == nullptr || at == nullptr) {
    xcb_disconnect(c);
    return 1;
  }
  int x = std::atoi(argv[2]);
  int y = std::atoi(argv[3]);
  if (x < 0) x += g->width;
  if (y < 0) y += g->height;
  for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
    xcb_button_press_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = type;
    e.detail = 1;
    e.time = XCB_CURRENT_TIME;
    e.root = screen->root;
    e.event = w;
    e.child = XCB_NONE;
    e.root_x = static_cast<std::int16_t>(at->dst_x + x);
    e.root_y = static_cast<std::int16_t>(at->dst_y + y);
    e.event_x = static_cast<std::int16_t>(x);
    e.event_y = static_cast<std::int16_t>(y);
    e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
    e.same_screen = 1;
    // No mask: the event goes to the client that made the window.
    xcb_send_event(c, 0, w, 0, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
  }
  std::free(g);
  std::free(at);
  xcb_disconnect(c);
  return 0;
}
