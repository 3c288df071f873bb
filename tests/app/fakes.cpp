/*
 * Notes what a dialog was asked and the state of its owner's window at that moment, then runs the
 * test's hook. The scripted dialogs call this before taking their answer, so a hook can still add
 * that answer, and a throw leaves the answers untouched.
 */
#include "fakes.h"

#include <QPlainTextEdit>
#include <QWidget>

#include "app/main_window.h"

namespace velmora::app::testing {

void ScriptedDialogs::record(QWidget* owner, const char* kind, const QString& title,
                             const QString& text, const QString& initial,
                             const QStringList& filters) {
  Call call;
  call.kind = kind;
  call.title = title;
  call.text = text;
  call.initial = initial;
  call.filters = filters;
  if (owner != nullptr) {
    QWidget* window = owner->window();
    call.owner_on_top = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    call.owner_minimized = window->isMinimized();
    if (auto* app = dynamic_cast<KalvorHelperApp*>(window)) {
      call.owner_status = app->status_text();
      call.owner_log = app->log()->toPlainText();
    }
  }
  calls.push_back(call);
  // The hook gets the stored call, not the local copy, so its changes stay in the list.
  if (on_open) on_open(calls.back());
  if (throw_on_open) throw std::runtime_error("dialog could not be created");
}

}  // namespace velmora::app::testing
