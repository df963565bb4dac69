// The node's cookies as the engine's and back (no engine needed).
#include <QDateTime>

#include "browser/store.h"

namespace wendloft::browser {

QNetworkCookie ToWebCookie(const model::Cookie& c) {
  QNetworkCookie out(QByteArray::fromStdString(c.Name), QByteArray::fromStdString(c.Value));
  QString domain = QString::fromStdString(c.Domain).toLower();
  if (c.HostOnly) {
    if (domain.startsWith(u'.')) domain.remove(0, 1);
  } else if (!domain.startsWith(u'.')) {
    domain.prepend(u'.');
  }
  out.setDomain(domain);
  out.setPath(QString::fromStdString(c.Path));
  if (c.Expires > 0) out.setExpirationDate(QDateTime::fromSecsSinceEpoch(c.Expires, Qt::LocalTime));
  out.setSecure(c.Secure);
  out.setHttpOnly(c.HTTPOnly);
  out.setSameSitePolicy(QNetworkCookie::SameSite::Default);
  return out;
}

model::Cookie FromWebCookie(const QNetworkCookie& c) {
  model::Cookie out;
  out.Name = c.name().toStdString();
  out.Value = c.value().toStdString();
  out.Domain = c.domain().toStdString();
  out.Path = c.path().toStdString();
  out.HostOnly = !c.domain().startsWith(u'.');
  out.Secure = c.isSecure();
  out.HTTPOnly = c.isHttpOnly();
  out.Expires = c.expirationDate().isValid() ? c.expirationDate().toSecsSinceEpoch() : 0;
  return out;
}

}  // namespace wendloft::browser
