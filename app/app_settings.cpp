/*
 * Keeps one number, how many days of history to hold, in an INI file that is opened afresh for
 * each load or save, so the two functions share no state but the file.
 */
#include "app/app_settings.h"

#include <QSettings>
#include <QString>

#include "webdriver/path_text.h"

namespace velmora::app {

namespace {

const QString HISTORY_DAYS_KEY = QStringLiteral("history/keep_days");

QString file_name(const std::filesystem::path& path) {
  return QString::fromStdString(webdriver::path_text(path));
}

}  // namespace

int load_history_days(const std::filesystem::path& settings_file, int fallback) {
  if (settings_file.empty()) return fallback;
  const QSettings settings(file_name(settings_file), QSettings::IniFormat);
  bool ok = false;
  const int days = settings.value(HISTORY_DAYS_KEY).toInt(&ok);
  // A missing key and text that is no number both leave ok false; 0 and 3651 parse but fall
  // outside 1 to 3650.
  if (!ok || days < MIN_HISTORY_DAYS || days > MAX_HISTORY_DAYS) return fallback;
  return days;
}

bool save_history_days(const std::filesystem::path& settings_file, int days) {
  if (settings_file.empty()) return false;
  std::error_code ignored;
  std::filesystem::create_directories(settings_file.parent_path(), ignored);
  QSettings settings(file_name(settings_file), QSettings::IniFormat);
  settings.setValue(HISTORY_DAYS_KEY, days);
  // setValue can leave the change in memory; sync writes it now, so status covers the write.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace velmora::app
