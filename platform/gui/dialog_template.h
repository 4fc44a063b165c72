#pragma once
// Resources as data: dialog templates, accelerator tables and icons, the way
// the old resource compiler laid them out. The program (res/) fills a
// ResourceSet and registers it at start-up; the layer never depends on res/.
#include <span>

#include "platform/core/types.h"

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Dialog styles.
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_CONTEXTHELP = 0x2000;

// Control styles; a button's kind is its low four bits.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_RADIOBUTTON = 0x0004;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
constexpr DWORD BS_TYPEMASK = 0x000F;
constexpr DWORD BS_LEFT = 0x0100;
constexpr DWORD BS_RIGHT = 0x0200;
constexpr DWORD BS_CENTER = 0x0300;
constexpr DWORD BS_VCENTER = 0x0C00;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_CENTERIMAGE = 0x0200;
constexpr DWORD SS_NOPREFIX = 0x0080;
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

enum class ControlClass { Button, Edit, Static, ComboBox };

// One control of a dialog template; positions and sizes in dialog units.
// Id -1 (stored as 0xFFFF) is the id of controls nobody asks for. A static
// with SS_ICON shows icon IconId and has no text.
struct ControlTemplate {
  ControlClass Class;
  int Id;
  const char* Text;
  short X, Y, Cx, Cy;
  DWORD Style;
  int IconId = 0;
};

struct DialogTemplate {
  int Id;
  short X, Y, Cx, Cy;
  DWORD Style;
  const char* Caption;  // null or empty: none
  int FontPoints;
  const char* FontName;
  std::span<const ControlTemplate> Controls;
};

// Accelerator entries.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

constexpr WORD VK_BACK = 0x08;
constexpr WORD VK_TAB = 0x09;
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_SPACE = 0x20;
constexpr WORD VK_PRIOR = 0x21;
constexpr WORD VK_NEXT = 0x22;
constexpr WORD VK_END = 0x23;
constexpr WORD VK_HOME = 0x24;
constexpr WORD VK_LEFT = 0x25;
constexpr WORD VK_UP = 0x26;
constexpr WORD VK_RIGHT = 0x27;
constexpr WORD VK_DOWN = 0x28;
constexpr WORD VK_INSERT = 0x2D;
constexpr WORD VK_DELETE = 0x2E;
constexpr WORD VK_NUMPAD0 = 0x60;
constexpr WORD VK_MULTIPLY = 0x6A;
constexpr WORD VK_ADD = 0x6B;
constexpr WORD VK_SUBTRACT = 0x6D;
constexpr WORD VK_DECIMAL = 0x6E;
constexpr WORD VK_DIVIDE = 0x6F;
constexpr WORD VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F12

struct AccelEntry {
  BYTE Flags;
  WORD Key;  // a VK_ code with FVIRTKEY; letters and digits are their upper-case ASCII codes
  WORD Command;
};

struct AcceleratorTable {
  int Id;
  std::span<const AccelEntry> Entries;
};

// A 16-colour image as rows of characters, one per pixel: '0'-'9' and
// 'A'-'F' index the standard 16-colour palette (0 black, 1 dark red,
// 2 dark green, 3 dark yellow, 4 dark blue, 5 dark magenta, 6 dark cyan,
// 7 light grey, 8 dark grey, 9 red, A green, B yellow, C blue, D magenta,
// E cyan, F white); '.' is transparent.
struct IconImage {
  int Size;                          // Size x Size pixels
  std::span<const char* const> Rows;  // Size rows of Size characters
};

// The same picture as an image file: PNG bytes of Size x Size pixels, or
// SVG bytes when Size is 0 (scalable).
struct IconFile {
  int Size;
  std::span<const unsigned char> Data;
};

// A group icon: the same picture in several sizes (here 32 and 16), and
// optionally as files, which serve the sizes the images lack (a window
// drawn at scale 2, a taskbar) and the desktop's icon theme.
struct IconResource {
  int Id;
  std::span<const IconImage> Images;
  std::span<const IconFile> Files = {};
};

namespace platform {

struct ResourceSet {
  std::span<const DialogTemplate> Dialogs;
  std::span<const AcceleratorTable> Accelerators;
  std::span<const IconResource> Icons;
};

// The program's resources, registered once by main() before anything makes
// a window. The set must outlive every window.
void RegisterResources(const ResourceSet& resources);

// Null when the id is unknown (or nothing is registered).
const DialogTemplate* FindDialogTemplate(int id);
const AcceleratorTable* FindAcceleratorTable(int id);
const IconResource* FindIcon(int id);

}  // namespace platform
