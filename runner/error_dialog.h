// The error dialog that a failed run shows (dialog 113 of the program's resources): an
// apology with advice, OK, and "Show Details" unfolding a read-only box with the run's log.
// It is the only window that the runner shows of its own.
#pragma once
#include <cstdint>

#include "vexil/os/window.h"

inline constexpr uint32_t kErrorDialogId = 113;
inline constexpr uint32_t kErrorDialogIcon = 1;
inline constexpr uint32_t kErrorDialogOk = 2;
inline constexpr uint32_t kErrorDialogText = 1001;
inline constexpr uint32_t kErrorDialogShowButton = 1002;
inline constexpr uint32_t kErrorDialogHideButton = 1003;
inline constexpr uint32_t kErrorDialogSummary = 1004;

// Shows the dialog modally with no owner, text (CR LF lines, may be null) in its details
// box; returns once it has been closed. False when it could not be shown (last error set).
bool ShowErrorDialog(uint32_t dialogId, const char* text);

// The dialog's handler: the start parameter is the text.
bool ErrorDialogProc(VOs::WindowHandle dialog, VOs::DialogMessage message, uint32_t commandId,
                     void* parameter);
// Puts the text in the details box, takes the expanded and collapsed heights, sets the
// icon, and folds the details.
void ErrorDialogInit(VOs::WindowHandle dialog, const char* text);
// Unfolds (show) or folds the details, with the focus in the text or on OK.
void ErrorDialogShowDetails(VOs::WindowHandle dialog, bool show);
