#include "app/form_text.h"

#include <QLineEdit>

namespace velmora::app {

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string take_secret(const QString& text) {
  QByteArray bytes = text.toUtf8();
  std::string secret(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  return secret;
}

// Empties the password box after overwriting its characters. Qt has no call that writes into a
// line edit's own text, but the text() it hands out shares the box's buffer: the characters are
// overwritten through that shared buffer before the box lets go of it. What Qt copied on the way
// (key events, the text layout) is out of reach.
void wipe_password_box(QLineEdit* box) {
  const QString held = box->text();
  // Text set from a literal lives in read-only memory and has no capacity: nothing to wipe.
  if (!held.isEmpty() && !held.isDetached() && held.capacity() >= held.size()) {
    credentials::wipe_memory(const_cast<QChar*>(held.constData()),
                             static_cast<std::size_t>(held.size()) * sizeof(QChar));
  }
  box->clear();
}

QString from_secret(const credentials::SecretString& secret) {
  return QString::fromUtf8(secret.data(), static_cast<qsizetype>(secret.size()));
}

}  // namespace velmora::app
