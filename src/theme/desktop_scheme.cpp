#include "src/theme/desktop_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quarn::theme {

namespace {

std::function<bool()>& appearance_probe() {
  static std::function<bool()> probe;
  return probe;
}

// The desktop portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 has
// no preference. None when no portal answers.
std::optional<uint32_t> portal_color_scheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  QVariant v = reply.arguments().first();
  // The value comes wrapped in one or two variants.
  for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint32_t scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

}  // namespace

void set_system_appearance_probe(std::function<bool()> probe) {
  appearance_probe() = std::move(probe);
}

bool system_appearance_is_dark() {
  if (appearance_probe()) return appearance_probe()();
  if (auto scheme = portal_color_scheme()) {
    if (*scheme == 2) return false;
    if (*scheme == 1) return true;
  }
  // GTK desktops without a portal name the variant in GTK_THEME ("Adwaita:dark").
  if (const char* gtk = std::getenv("GTK_THEME")) {
    const std::string_view v(gtk);
    if (v.ends_with(":light")) return false;
    if (v.ends_with(":dark")) return true;
  }
  return true;
}

}  // namespace quarn::theme
