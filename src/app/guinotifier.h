#pragma once
// The window's way of showing the engine's warnings: a message box on the GUI thread.

namespace GuiNotifier {

// Installs the handler for the process; call once the application object exists.
void install();

} // namespace GuiNotifier
