/*
 * Recognises, under Wayland, windows whose frames Qt paints, and builds a replacement title bar as
 * an ordinary child widget. The caption installs itself as an event filter on its window and
 * follows resizes, title changes and showing from there, so the window needs no code for it.
 * Caption and border are Qt children of the window, which deletes them. They lie inside its area,
 * so its contents must leave the top strip free.
 */
#include "platform/gui/own_caption.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include "platform/gui/accessibility.h"

namespace {

// The handle is null until a widget has a native window, and that counts as no decoration.
bool HasQtDecoration(const QWindow* window) {
  return window && window->isVisible() && !(window->flags() & Qt::FramelessWindowHint) && window->frameMargins().top() > 0;
}

// A line around the window, above its children and blind to the mouse.
class Border : public QWidget {
 public:
  explicit Border(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel pen paints one pixel past the rectangle's width and height. For a 200 by 100
    // widget the rectangle is 199 by 99, so the right and bottom lines fall on column 199 and row
    // 99 instead of being clipped.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

class Caption : public QWidget {
 public:
  Caption(QWidget* window, bool drawBorder) : QWidget(window), Window(window) {
    setAutoFillBackground(true);
    QPalette shade = palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(112));
    setPalette(shade);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 2, 0);
    Title = new QLabel(window->windowTitle(), this);
    QFont bold = QApplication::font();
    bold.setBold(true);
    Title->setFont(bold);
    Title->setAttribute(Qt::WA_TransparentForMouseEvents);
    platform::MarkDecorative(Title);  // the dialog itself is named by it
    row->addWidget(Title, 1);
    auto* close = new QToolButton(this);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);  // the dialog's tab order is its controls'
    close->setAccessibleName(QStringLiteral("Close"));
    QObject::connect(close, &QToolButton::clicked, window, &QWidget::close);
    row->addWidget(close);
    // A child of the window, not of the caption, since it has to span the whole window. It is made
    // before Fit(), which gives it its size.
    if (drawBorder) Line = new Border(window);
    window->installEventFilter(this);
    // The window may already have its final size, in which case no resize event would come to
    // place the caption.
    Fit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == Window) {
      switch (event->type()) {
        case QEvent::Resize: Fit(); break;
        case QEvent::WindowTitleChange: Title->setText(Window->windowTitle()); break;
        case QEvent::Show:
          // Above the controls, which the window may have made after us.
          raise();
          // Raised after the caption, whose filled background would otherwise cover the top of the
          // line.
          if (Line) Line->raise();
          break;
        default: break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // A Wayland client cannot position its own top-level window, so the drag is handed to the
    // compositor.
    if (QWindow* handle = Window->windowHandle()) handle->startSystemMove();
  }

 private:
  void Fit() {
    setGeometry(0, 0, Window->width(), platform::OwnCaptionHeight());
    if (Line) Line->setGeometry(Window->rect());
  }

  QWidget* Window;
  QLabel* Title = nullptr;
  Border* Line = nullptr;
};

}  // namespace

bool platform::QtDrawsDecorations(const QWidget* owner) {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
  if (owner && HasQtDecoration(owner->window()->windowHandle())) return true;
  for (const QWindow* window : QGuiApplication::topLevelWindows())
    if (HasQtDecoration(window)) return true;
  return false;
}

int platform::OwnCaptionHeight() {
  QFont bold = QApplication::font();
  bold.setBold(true);
  return QFontMetrics(bold).height() + 12;
}

void platform::AddOwnCaption(QWidget* window, bool drawBorder) { new Caption(window, drawBorder); }
