#pragma once
// What the engine has to tell the user (a folder that could not be created, say) goes through here. A front
// end installs how it shows such a warning: the window as a message box, the command line on its error
// stream. Without one the warning goes to the log only.

#include <QString>

#include <functional>

namespace Notifier {

// title, text. Called on whatever thread the warning arose on; a handler that touches widgets must hand
// over to the GUI thread itself, and must not wait for it.
using Handler = std::function<void(const QString &, const QString &)>;

// Replaces the handler; an empty one goes back to logging only.
void install(Handler handler);
void warn(const QString &title, const QString &text);

} // namespace Notifier
