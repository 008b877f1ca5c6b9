// Message boxes on Windows: MessageBoxA. Unattended, or owned by a text dialog, the box is
// written as text and takes its default answer (shared/text_dialog.h).
#include <windows.h>

#include "vexil/os/shared/text_dialog.h"
#include "vexil/os/window.h"

namespace VOs {

int32_t ShowMessageBox(const BoxRequest& request) {
    if (IsUnattended() || TextDialogOwns(request.owner)) return TextMessageBox(request, false);

    UINT type = 0;
    int32_t answers[3] = {kAnswerOk, kAnswerOk, kAnswerOk};
    uint32_t count = 1;
    switch (request.buttons) {
        case BoxButtons::kOk:
            type = MB_OK;
            break;
        case BoxButtons::kOkCancel:
            type = MB_OKCANCEL;
            answers[1] = kAnswerCancel;
            count = 2;
            break;
        case BoxButtons::kYesNo:
            type = MB_YESNO;
            answers[0] = kAnswerYes;
            answers[1] = kAnswerNo;
            count = 2;
            break;
        case BoxButtons::kYesNoCancel:
            type = MB_YESNOCANCEL;
            answers[0] = kAnswerYes;
            answers[1] = kAnswerNo;
            answers[2] = kAnswerCancel;
            count = 3;
            break;
    }
    // A position past the last button means the first, as in the text box.
    uint32_t chosen = request.defaultButton < count ? request.defaultButton : 0;
    type |= chosen == 0 ? MB_DEFBUTTON1 : chosen == 1 ? MB_DEFBUTTON2 : MB_DEFBUTTON3;
    if (request.icon == BoxIcon::kError) type |= MB_ICONERROR;
    if (request.icon == BoxIcon::kWarning) type |= MB_ICONWARNING;
    if (request.topMost) type |= MB_TOPMOST;
    if (request.foreground) type |= MB_SETFOREGROUND;
    if (request.taskModal) type |= MB_TASKMODAL;

    int answer = MessageBoxA(reinterpret_cast<HWND>(request.owner), request.text != nullptr ? request.text : "",
                             request.caption, type);
    // No box could be shown (0; Wine's boxes, which are dialogs, give -1): the default
    // answer, with the system's last error kept.
    if (answer <= 0) return answers[chosen];
    return answer;
}

}  // namespace VOs
