#include "core/vault/internal.h"

#include <openssl/evp.h>

#include "core/vault/vault.h"

namespace wendloft::vault {

namespace {

struct UserInfo {
  bool found = false;
  size_t begin = 0;  // of the user information in the URL
  size_t at = 0;     // the authority's last "@"
};

UserInfo userInfoOf(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const size_t begin = sep + 3;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = url.size();
  const size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return {};
  return {true, begin, begin + at};
}

// The position of the ":" that starts a password, or npos.
size_t passwordColon(std::string_view url, const UserInfo& ui) {
  if (!ui.found) return std::string_view::npos;
  const size_t colon = url.substr(ui.begin, ui.at - ui.begin).find(':');
  if (colon == std::string_view::npos || ui.begin + colon + 1 >= ui.at) return std::string_view::npos;
  return ui.begin + colon;
}

}  // namespace

bool hasPassword(std::string_view url) { return passwordColon(url, userInfoOf(url)) != std::string_view::npos; }

std::pair<std::string, std::string> splitPassword(std::string_view url) {
  const UserInfo ui = userInfoOf(url);
  const size_t colon = passwordColon(url, ui);
  if (colon == std::string_view::npos) return {std::string(url), ""};
  std::string rest(url.substr(0, colon));
  rest.append(url.substr(ui.at));
  return {std::move(rest), std::string(url.substr(colon + 1, ui.at - colon - 1))};
}

std::string joinPassword(std::string_view url, std::string_view password) {
  const UserInfo ui = userInfoOf(url);
  if (password.empty() || !ui.found || url.substr(ui.begin, ui.at - ui.begin).find(':') != std::string_view::npos) {
    return std::string(url);
  }
  std::string out(url.substr(0, ui.at));
  out.append(":").append(password).append(url.substr(ui.at));
  return out;
}

bool hasUser(std::string_view url) { return userInfoOf(url).found; }

std::string userOf(std::string_view url) {
  const UserInfo ui = userInfoOf(url);
  if (!ui.found) return "";
  const std::string_view info = url.substr(ui.begin, ui.at - ui.begin);
  return std::string(info.substr(0, info.find(':')));
}

std::string maskPassword(std::string_view url) {
  if (!hasPassword(url)) return std::string(url);
  return joinPassword(splitPassword(url).first, kMask);
}

std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), n);
}


std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

base::Result<std::string> unbase64(std::string_view text) {
  auto isAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  for (char c : text) {
    if (!isAlphabet(c)) return base::Fail(base::New("base64: a character outside the alphabet"));
  }
  if (text.size() % 4 == 1) return base::Fail(base::New("base64: a length no encoding has"));
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  std::string out(padded.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) return base::Fail(base::New("base64: not an encoding"));
  // EVP_DecodeBlock counts the bytes the padding stands for.
  out.resize(static_cast<size_t>(n) - (padded.size() - text.size()));
  return out;
}

}  // namespace wendloft::vault
