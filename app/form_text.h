#pragma once
// Text leaving the window's boxes: UTF-8 for the run, and the password without a plain copy left
// behind in the program's memory where that can be helped.

#include <QString>
#include <string>

#include "credentials/secure_memory.h"

class QLineEdit;

namespace velmora::app {

std::string utf8(const QString& text);
// The password leaves its box as UTF-8 without leaving a plain copy behind.
std::string take_secret(const QString& text);
// Empties the password box after overwriting its characters.
void wipe_password_box(QLineEdit* box);
QString from_secret(const credentials::SecretString& secret);

}  // namespace velmora::app
