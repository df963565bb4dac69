// The credential store of a Linux desktop: the Secret Service over D-Bus, through
// libsecret. The only file of the package that sees glib.
#include <libsecret/secret.h>

#include "secret/credentials.h"

namespace wendloft::secret {

namespace {

// A credential is an item of the default collection whose "target" attribute
// holds its target name; "user" holds its user name and the label shows the target.
const SecretSchema* credentialSchema() {
  // Built once and kept for the life of the process, since calls pass its address to libsecret.
  // The unset attributes stay zero, and the first null name ends the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.brisel.wendloft.Credential";
    // Without flags the schema's name takes part in each match, so items stored under another
    // schema are not found. Targets searches by that same name.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// A GCancellable that is cancelled when the context ends; none for a context
// that never ends.
class Cancellation {
 public:
  explicit Cancellation(const base::Context& ctx) {
    // c_ stays null, which GLib takes as a call that cannot be cancelled.
    if (ctx.Done().IsNever()) return;
    c_ = g_cancellable_new();
    GCancellable* c = c_;
    // The callback holds the bare pointer without a reference of its own, so the destructor must
    // keep the object until the callback can no longer run.
    stop_ = base::AfterFunc(ctx, [c] { g_cancellable_cancel(c); });
  }
  ~Cancellation() {
    if (c_ == nullptr) return;
    // Must come before the unref, or a callback still running could use a freed object.
    stop_.StopAndWait();
    g_object_unref(c_);
  }
  // A copy would drop the same reference a second time.
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_ = nullptr;
  base::AfterFuncStop stop_;
};

// Takes over the error and frees it: it must not be null, and the caller must not use it
// afterwards.
base::Error fromGError(const base::Context& ctx, GError* error) {
  base::Error err;
  // A cancelled call reports the context's own cause, but only if the context has really ended;
  // otherwise GLib's message is kept.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && ctx.Done().IsSet()) {
    err = ctx.Cause();
  } else {
    err = base::New(error->message != nullptr ? error->message : "unknown error");
  }
  g_error_free(error);
  return err;
}

constexpr const gchar* kBusName = "org.freedesktop.secrets";

// Holds no state, so one object can serve all callers. Its name hides libsecret's type of the same
// name, which Ready therefore writes with a leading ::.
class SecretService final : public CredentialAccess {
 public:
  base::Result<std::string> Read(const base::Context& ctx, const std::string& target) override {
    Cancellation cancel(ctx);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credentialSchema(), cancel.get(), &error,
                                                            "target", target.c_str(), nullptr);
    // A null value comes back both for a failure and for no match, so the error is tested first.
    if (error != nullptr) return base::Fail(fromGError(ctx, error));
    if (value == nullptr) return base::Fail(ErrCredentialMissing);
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // Copied with its length, so a secret may contain NUL bytes, and copied before the unref,
    // which can free the bytes behind data.
    std::string out(data != nullptr ? data : "", len);
    secret_value_unref(value);
    return out;
  }

  base::Error Write(const base::Context& ctx, const std::string& target, const std::string& user,
                    const std::string& secret) override {
    Cancellation cancel(ctx);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value,
                                      cancel.get(), &error, "target", target.c_str(), "user", user.c_str(),
                                      nullptr);
    // The value is released before the error is tested, so both ways out drop it.
    secret_value_unref(value);
    if (error != nullptr) return fromGError(ctx, error);
    return {};
  }

  base::Error Ready(const base::Context& ctx) override {
    Cancellation cancel(ctx);
    GError* error = nullptr;
    ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel.get(), &error);
    if (error != nullptr) return fromGError(ctx, error);
    // Looks the alias up only: nothing is made, unlocked or asked.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, cancel.get(), &error);
    // Only the lookup needs the service, and releasing it here covers the error return as well.
    g_object_unref(service);
    if (error != nullptr) return fromGError(ctx, error);
    // Null without an error means that the alias points to no collection.
    if (collection == nullptr) return ErrNoDefaultCollection;
    const bool locked = secret_collection_get_locked(collection) != FALSE;
    g_object_unref(collection);
    return locked ? ErrCollectionLocked : base::Error();
  }

  base::Error Remove(const base::Context& ctx, const std::string& target) override {
    Cancellation cancel(ctx);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(credentialSchema(), cancel.get(), &error, "target", target.c_str(), nullptr);
    // The call returns false both on failure and when nothing matched; only the error tells them
    // apart.
    if (error != nullptr) return fromGError(ctx, error);
    if (!removed) return ErrCredentialMissing;
    return {};
  }

  // Over the Secret Service's own bus interface: libsecret's search makes an item object of
  // each match, and those keep a little memory for good.
  base::Result<std::vector<std::string>> Targets(const base::Context& ctx, const std::string& prefix) override {
    Cancellation cancel(ctx);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel.get(), &error);
    if (error != nullptr) return base::Fail(fromGError(ctx, error));
    // The calls share one error, which GLib wants to be null on entry, so no further call may
    // follow a failed one. A timeout of -1 means the default, and the call takes over the floating
    // args.
    auto call = [&](const gchar* path, const gchar* iface, const gchar* method, GVariant* args,
                    const GVariantType* reply) {
      return g_dbus_connection_call_sync(bus, kBusName, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, -1,
                                         cancel.get(), &error);
    };
    GVariantBuilder match;
    g_variant_builder_init(&match, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&match, "{ss}", "xdg:schema", credentialSchema()->name);
    // The reply holds two lists of item paths, first the unlocked and then the locked items. Both
    // are read, since attributes are readable without unlocking.
    GVariant* found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                           g_variant_new("(a{ss})", &match), G_VARIANT_TYPE("(aoao)"));
    std::vector<std::string> out;
    if (found != nullptr) {
      GVariantIter* lists[2] = {nullptr, nullptr};
      g_variant_get(found, "(aoao)", &lists[0], &lists[1]);
      for (GVariantIter* it : lists) {
        const gchar* item = nullptr;
        // The path is borrowed from found, which must therefore live until the loops end. Testing
        // the error first also skips the second list after a failure in the first.
        while (error == nullptr && g_variant_iter_next(it, "&o", &item)) {
          GVariant* got = call(item, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                               G_VARIANT_TYPE("(v)"));
          if (got == nullptr) break;
          GVariant* attrs = nullptr;
          g_variant_get(got, "(v)", &attrs);
          const gchar* target = nullptr;
          // The type is tested first because g_variant_lookup works only on dictionaries. The
          // target is borrowed from attrs and so is copied into out before the unref below.
          if (g_variant_is_of_type(attrs, G_VARIANT_TYPE("a{ss}")) &&
              g_variant_lookup(attrs, "target", "&s", &target) && std::string_view(target).starts_with(prefix)) {
            out.emplace_back(target);
          }
          g_variant_unref(attrs);
          g_variant_unref(got);
        }
        // Reached after an early break too, so both iterators are freed.
        g_variant_iter_free(it);
      }
      g_variant_unref(found);
    }
    // The session bus connection is shared in the process; this drops only the reference taken
    // above.
    g_object_unref(bus);
    // A failure partway discards the names gathered so far, so the caller never takes a partial
    // list for the whole.
    if (error != nullptr) return base::Fail(fromGError(ctx, error));
    return out;
  }
};

}  // namespace

std::shared_ptr<CredentialAccess> SystemCredentials() {
  // Made on the first call, which C++ keeps to one thread, and shared by later callers.
  static const auto access = std::make_shared<SecretService>();
  return access;
}

}  // namespace wendloft::secret
