// The resource panel without Qt: its rows, counts, selection and buttons over the window's
// snapshot, filter text and ticks, rebuilt for every frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gui/browserwin/send.h"
#include "gui/browserwin/window.h"

namespace wendloft::browserwin {

// One line of the panel's list: a group's title (res null, n its size) or a resource.
struct row {
  browser::Kind kind{};
  const browser::Resource* res = nullptr;
  int n = 0;
};

// The title rows and resource rows of the groups, in order; they point into groups.
std::vector<row> panelRows(const std::vector<Group>& groups);
// Whether the page hint shows: the page plays through media-source buffers or hides parts in
// cross-origin frames, at an address that can be downloaded.
bool pageHint(const Window& w);
// The ticked resources among those shown, in display order.
std::vector<browser::Resource> chosen(const Window& w, const std::vector<Group>& groups);
// The row's name: the resource's, else its host.
std::string displayName(const browser::Resource& r);
// The row's second line: the host, and the size when known.
std::string rowNote(const browser::Resource& r);

// The empty state's texts; body empty for none.
struct emptyText {
  std::string title;
  std::string body;
};
emptyText empty(const Window& w);

// A tick or an untick of a resource.
void tick(Window& w, const std::string& url, bool on);
// Ticks every shown resource that is not a weak link.
void selectAll(Window& w, const std::vector<Group>& groups);
// Removes every tick, those the filter hides included.
void selectNone(Window& w);
// Copies a resource's address and says so.
void copyLink(Window& w, const std::string& url);

}  // namespace wendloft::browserwin
