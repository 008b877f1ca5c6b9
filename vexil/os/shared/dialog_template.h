// Inside the layer, on every platform: dialog templates as the resource compiler stores
// them (the classic and the extended form), read into plain records. The POSIX layer lays
// its windows out from them; both layers build text dialogs from them (text_dialog.h).
#pragma once
#include <cstdint>

namespace VOs {

// Control classes of the templates, by their atom numbers.
enum class ControlClass : uint16_t {
    kButton = 0x80,  // push buttons, group boxes, check boxes (by style)
    kEdit = 0x81,
    kStatic = 0x82,
    kListBox = 0x83,
    kScrollBar = 0x84,
    kComboBox = 0x85,
    kOther = 0,  // a class named by a string
};

// Styles that the layers read (the system's bits).
inline constexpr uint32_t kStyleVisible = 0x10000000;
inline constexpr uint32_t kStyleDisabled = 0x08000000;
inline constexpr uint32_t kStyleGroup = 0x00020000;
inline constexpr uint32_t kStyleTabStop = 0x00010000;
inline constexpr uint32_t kStyleVScroll = 0x00200000;
inline constexpr uint32_t kStyleBorder = 0x00800000;
inline constexpr uint32_t kStyleCaption = 0x00C00000;
inline constexpr uint32_t kStyleSysMenu = 0x00080000;
inline constexpr uint32_t kStyleCenter = 0x0800;  // a dialog's DS_CENTER
inline constexpr uint32_t kButtonTypeMask = 0x0F;
inline constexpr uint32_t kButtonPush = 0x00;
inline constexpr uint32_t kButtonDefPush = 0x01;
inline constexpr uint32_t kButtonGroupBox = 0x07;
inline constexpr uint32_t kStaticTypeMask = 0x1F;
inline constexpr uint32_t kStaticLeft = 0x00;
inline constexpr uint32_t kStaticCenter = 0x01;
inline constexpr uint32_t kStaticRight = 0x02;
inline constexpr uint32_t kEditMultiLine = 0x0004;
inline constexpr uint32_t kEditAutoVScroll = 0x0040;
inline constexpr uint32_t kEditReadOnly = 0x0800;

inline constexpr uint32_t kTemplateTextSize = 512;
inline constexpr uint32_t kTemplateMaxControls = 64;

struct ControlTemplate {
    ControlClass controlClass;
    uint32_t id;  // 0xFFFF (or 0xFFFFFFFF) for controls without one
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;          // dialog units
    char text[kTemplateTextSize];  // single-byte (UTF-16 below 0x80 kept, others '?'); "" for none
};

struct DialogTemplate {
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;  // dialog units
    char caption[kTemplateTextSize];
    uint16_t pointSize;  // of the font, when the style carries DS_SETFONT
    uint16_t weight;
    bool italic;
    char fontName[64];
    uint32_t controlCount;
    ControlTemplate controls[kTemplateMaxControls];  // in tab order
};

// Reads a template of size bytes. False (last error 1812, "the resource data is not
// valid") when it is cut short, holds more controls than kTemplateMaxControls, or names a
// menu or window class (not used by our dialogs). Texts longer than the record are cut.
bool ParseDialogTemplate(const void* data, uint32_t size, DialogTemplate* out);

// Loads dialog resource id of the program (resource type 5) and reads it.
bool LoadDialogTemplate(uint32_t id, DialogTemplate* out);

// The key that a control's text names with '&' ("&OK" gives 'O'), upper case; 0 for none.
char TemplateMnemonic(const char* text);
// The text without its '&' markers ("&&" stays one '&').
void TemplateStripMnemonic(const char* text, char* buffer, uint32_t capacity);

}  // namespace VOs
