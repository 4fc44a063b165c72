#include <QBuffer>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/gui/dialog_template.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {

const ResourceSet* registered = nullptr;

// The standard 16-colour palette, in the order the images index it.
constexpr QRgb Palette[16] = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

QImage ToImage(const IconImage& image) {
  QImage out(image.Size, image.Size, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  for (int y = 0; y < image.Size && y < static_cast<int>(image.Rows.size()); ++y) {
    const char* row = image.Rows[y];
    for (int x = 0; x < image.Size && row[x]; ++x) {
      const char c = row[x];
      int index = -1;
      if (c >= '0' && c <= '9') index = c - '0';
      if (c >= 'A' && c <= 'F') index = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') index = c - 'a' + 10;
      if (index >= 0) out.setPixel(x, y, Palette[index]);
    }
  }
  return out;
}

// Twice the 32-pixel icon: sharp at scale 2.
constexpr int LargestWindowIcon = 64;

// PNG bytes read by Qt's own PNG reader. With the format named and content
// detection off, Qt loads none of its image-format plugins (gif, ico, jpeg
// and libjpeg) just to ask them whether they know the data.
QImage ReadPng(const IconFile& file) {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.Data.data()),
                                             static_cast<qsizetype>(file.Data.size()));
  QBuffer device(&bytes);
  device.open(QIODevice::ReadOnly);
  QImageReader reader(&device, "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

// Icons already made, so that the application's icon and each window's
// share one set of pixmaps instead of decoding the files again. Never freed:
// pixmaps must not outlive the application object in a static destructor.
auto& MadeIcons() {
  static auto* made = new std::map<std::pair<int, int>, QIcon>;
  return *made;
}

}  // namespace

void RegisterResources(const ResourceSet& resources) {
  registered = &resources;
  MadeIcons().clear();
}

const DialogTemplate* FindDialogTemplate(int id) {
  if (!registered) return nullptr;
  for (const DialogTemplate& t : registered->Dialogs)
    if (t.Id == id) return &t;
  return nullptr;
}

const AcceleratorTable* FindAcceleratorTable(int id) {
  if (!registered) return nullptr;
  for (const AcceleratorTable& t : registered->Accelerators)
    if (t.Id == id) return &t;
  return nullptr;
}

const IconResource* FindIcon(int id) {
  if (!registered) return nullptr;
  for (const IconResource& i : registered->Icons)
    if (i.Id == id) return &i;
  return nullptr;
}

QIcon IconFor(int largeId, int smallId) {
  QIcon& result = MadeIcons()[{largeId, smallId}];
  if (!result.isNull()) return result;
  if (const IconResource* large = FindIcon(largeId)) {
    for (const IconImage& image : large->Images)
      if (image.Size != 16 || !FindIcon(smallId)) result.addPixmap(QPixmap::fromImage(ToImage(image)));
    // The sizes the 16-colour images lack come from the PNG files, so that
    // a window at scale 2 or a large taskbar icon is drawn sharp. A file
    // larger than LargestWindowIcon is kept at that size: every size ends up
    // in the window's icon property, and the desktop's large icons come from
    // the icon theme.
    for (const IconFile& file : large->Files) {
      const bool covered = std::any_of(large->Images.begin(), large->Images.end(),
                                       [&](const IconImage& image) { return image.Size == file.Size; });
      if (file.Size == 0 || covered) continue;
      QImage image = ReadPng(file);
      if (image.isNull()) continue;
      if (file.Size > LargestWindowIcon)
        image = image.scaled(LargestWindowIcon, LargestWindowIcon, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      result.addPixmap(QPixmap::fromImage(image));
    }
  }
  if (const IconResource* small = FindIcon(smallId)) {
    for (const IconImage& image : small->Images)
      if (image.Size == 16) result.addPixmap(QPixmap::fromImage(ToImage(image)));
  }
  return result;
}

}  // namespace platform
