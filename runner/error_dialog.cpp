// The error dialog: one handler, portable, over the layer's dialogs. The heights are taken
// from the dialog as the system laid it out, so they follow its font and display.
#include "runner/error_dialog.h"

namespace {

// Set when the dialog opens: the full height, and the height that ends just above the
// "Summary" group.
int32_t gExpandedHeight = 0;
int32_t gCollapsedHeight = 0;

}  // namespace

bool ShowErrorDialog(uint32_t dialogId, const char* text) {
    // The text is only read: the handler puts it into the details box.
    return VOs::DialogShowModal(dialogId, ErrorDialogProc, const_cast<char*>(text)) != -1;
}

bool ErrorDialogProc(VOs::WindowHandle dialog, VOs::DialogMessage message, uint32_t commandId,
                     void* parameter) {
    switch (message) {
        case VOs::DialogMessage::kInit:
            ErrorDialogInit(dialog, static_cast<const char*>(parameter));
            // The focus has been set.
            return true;
        case VOs::DialogMessage::kCommand:
            switch (commandId) {
                case 1:
                case kErrorDialogOk:
                    VOs::DialogEnd(dialog, 0);
                    return true;
                case kErrorDialogShowButton:
                    ErrorDialogShowDetails(dialog, true);
                    return true;
                case kErrorDialogHideButton:
                    ErrorDialogShowDetails(dialog, false);
                    return true;
                default:
                    return false;
            }
        case VOs::DialogMessage::kOther:
            break;
    }
    return false;
}

void ErrorDialogInit(VOs::WindowHandle dialog, const char* text) {
    // The patch log already has CR LF line ends, so its lines show as lines.
    VOs::WindowHandle details = VOs::DialogItem(dialog, kErrorDialogText);
    if (text != nullptr && details != nullptr) VOs::WindowSetText(details, text);

    VOs::WindowRect frame{};
    VOs::WindowGetRect(dialog, &frame);
    gExpandedHeight = frame.bottom - frame.top;
    VOs::WindowRect summary{};
    if (VOs::WindowGetRect(VOs::DialogItem(dialog, kErrorDialogSummary), &summary)) {
        gCollapsedHeight = summary.top - frame.top;
    } else {
        gCollapsedHeight = gExpandedHeight;
    }
    VOs::WindowSetClassIcon(dialog, kErrorDialogIcon);
    ErrorDialogShowDetails(dialog, false);
}

void ErrorDialogShowDetails(VOs::WindowHandle dialog, bool show) {
    VOs::WindowHandle showButton = VOs::DialogItem(dialog, kErrorDialogShowButton);
    VOs::WindowHandle hideButton = VOs::DialogItem(dialog, kErrorDialogHideButton);
    if (showButton == nullptr || hideButton == nullptr) return;

    VOs::WindowHandle hidden = show ? showButton : hideButton;
    VOs::WindowHandle shown = show ? hideButton : showButton;
    VOs::WindowEnable(hidden, false);
    VOs::WindowShow(hidden, false);
    VOs::WindowEnable(shown, true);
    VOs::WindowShow(shown, true);

    VOs::WindowRect frame{};
    VOs::WindowGetRect(dialog, &frame);
    int32_t height = show ? gExpandedHeight : gCollapsedHeight;
    VOs::WindowMove(dialog, frame.left, frame.top, frame.right - frame.left, height, true);

    VOs::WindowHandle focus = show ? VOs::DialogItem(dialog, kErrorDialogText) : nullptr;
    if (focus == nullptr) focus = VOs::DialogItem(dialog, 1);
    if (focus == nullptr) focus = VOs::DialogItem(dialog, kErrorDialogOk);
    if (focus != nullptr) VOs::WindowSetFocus(focus);
}
