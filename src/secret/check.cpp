/*
 * Tests keys and values against the store's size and text rules and draws random bytes from
 * OpenSSL. Each check stops at the first broken rule, so the order of its tests decides which
 * message the caller sees.
 */
#include "secret/check.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/format.h"
#include "base/utf8.h"
#include "secret/secret.h"

namespace wendloft::secret {

base::Error checkKey(std::string_view key) {
  if (key.empty()) return base::New("secret: empty key");
  // The limit counts bytes, not characters. Tested before the key is quoted below, so those
  // messages stay bounded.
  if (key.size() > kMaxKeyBytes) {
    return base::Errorf("secret: key has %d bytes, more than %d", key.size(), kMaxKeyBytes);
  }
  if (key.find('\0') != std::string_view::npos) return base::Errorf("secret: key %q contains NUL", key);
  // The file keeps keys as JSON texts: bytes that are not UTF-8 would be changed there.
  if (!base::ValidUTF8(key)) return base::Errorf("secret: key %q is not valid UTF-8", key);
  return {};
}

// An empty value passes. The messages name the key but not the value, which keeps the secret out
// of error texts.
base::Error checkValue(std::string_view key, std::string_view value) {
  if (value.size() > kMaxValueBytes) {
    return base::Errorf("secret: value of %q has %d bytes, more than %d", key, value.size(),
                        kMaxValueBytes);
  }
  if (!base::ValidUTF8(value)) return base::Errorf("secret: value of %q is not valid UTF-8", key);
  return {};
}

base::Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return base::Fail(base::Errorf("random bytes: %s", buf));
  }
  return out;
}


}  // namespace wendloft::secret
