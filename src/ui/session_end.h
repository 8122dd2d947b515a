#pragma once

namespace larkspan {

// Windows ends a windowed program at logoff, shutdown or restart by sending its windows
// WM_QUERYENDSESSION and WM_ENDSESSION, and ends the process as soon as the latter has been
// handled; a console control handler is not called for a program with windows. This handler
// asks the bridges to end, as a termination request does, and holds WM_ENDSESSION until their
// orderly shutdown (settings saved, unit darkened and blanked) is done, for at most the time
// Windows allows. Elsewhere it does nothing. Call once, after the QApplication exists.
void install_session_end_handler();

}  // namespace larkspan
