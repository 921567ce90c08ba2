// The desktop dialogs on Linux: Qt 6 Widgets in a module of their own, which
// the executable loads only when a dialog must be shown. Everything Qt and
// X11 lives here; the executable sees only desktop_dialogs.h.

#include <dlfcn.h>
#include <langinfo.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QString>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_dialogs.h"
#include "dialogs.h"
#include "display_text.h"
#include "skin_names.h"

namespace {

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Qt ends the process with qFatal when it cannot reach the display, so the
// display is tried here first. A screen number beyond the server's screens
// counts as unusable too.
bool X11DisplayUsable() {
  if (!Set("DISPLAY")) return false;
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  bool usable = xcb_connection_has_error(connection) == 0 &&
                screen < xcb_setup_roots_length(xcb_get_setup(connection));
  xcb_disconnect(connection);
  return usable;
}

// A compositor listening on WAYLAND_DISPLAY (a socket name in
// XDG_RUNTIME_DIR, or an absolute path).
bool WaylandDisplayUsable() {
  if (!Set("WAYLAND_DISPLAY")) return false;
  std::string path = std::getenv("WAYLAND_DISPLAY");
  if (path.front() != '/') {
    if (!Set("XDG_RUNTIME_DIR")) return false;
    path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  bool usable = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return usable;
}

// A platform plugin that is missing, or whose libraries are, makes Qt abort
// as well. Loading it once here leaves it loaded for Qt.
bool PlatformPluginLoads(const char* plugin) {
  QString path = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/" + plugin;
  return ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL) != nullptr;
}

// The platforms to show the dialogs on, in the order Qt is to try them:
// Wayland where a compositor answers, since XWayland is blurry on a scaled
// output; X11 where its server answers, also as Qt's fallback should the
// Wayland plugin give up. Null when neither can be used.
const char* UsablePlatforms() {
  bool wayland = WaylandDisplayUsable() && PlatformPluginLoads("libqwayland-generic.so");
  bool x11 = X11DisplayUsable() && PlatformPluginLoads("libqxcb.so");
  if (wayland) return x11 ? "wayland;xcb" : "wayland";
  return x11 ? "xcb" : nullptr;
}

// The platforms Qt is to try: those the player named in QT_QPA_PLATFORM
// first, which the option given to Qt would otherwise override, then the
// usable ones, which stay Qt's fallback should the player's give up. Null
// when no display can be used.
const char* PlatformsToTry() {
  const char* usable = UsablePlatforms();
  if (usable == nullptr) return nullptr;
  if (!Set("QT_QPA_PLATFORM")) return usable;
  static const std::string platforms = std::string(std::getenv("QT_QPA_PLATFORM")) + ";" + usable;
  return platforms.c_str();
}

// Qt needs a UTF-8 character type, and from Qt 6.8 on it warns on standard
// error when the environment sets none (LANG unset, as under cron). Such an
// environment gets C.UTF-8 for the characters alone. No typed name changes
// with it: QFile::encodeName is UTF-8 whatever the locale.
void UseUtf8Characters() {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  const bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Back to the locale of a moment ago, which cannot be refused.
  static_cast<void>(std::setlocale(LC_CTYPE, before.c_str()));
  if (utf8) return;
  // LC_ALL, when set, outranks LC_CTYPE.
  ::setenv(Set("LC_ALL") ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
}

QtMessageHandler qtHandler = nullptr;

// Qt's notes about its platform layer, the XDG_RUNTIME_DIR warning when run
// as root, and its note on a locale that is not UTF-8 tell a player nothing;
// real errors still reach standard error.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (type == QtWarningMsg) {
    std::string_view category = context.category != nullptr ? context.category : "";
    if (category.starts_with("qt.qpa.") || message.startsWith(QLatin1String("QStandardPaths: "))) return;
    // Qt 6.8 and later, started without a UTF-8 locale, takes C.UTF-8 itself.
    if (message.startsWith(QLatin1String("Detected locale "))) return;
  }
  if (qtHandler != nullptr) qtHandler(type, context, message);
}

// QApplication keeps argc and argv for its whole life and takes its own
// options out of them, so they live in static storage.
int argumentCount = 0;
char* arguments[4] = {};

char** ApplicationArguments(const char* platform) {
  static char program[] = "ruxo-skins";
  static char option[] = "-platform";
  static std::string name;
  name = platform;
  arguments[0] = program;
  arguments[1] = option;
  arguments[2] = name.data();
  arguments[3] = nullptr;
  argumentCount = 3;
  return arguments;
}

// The platforms for the run's dialogs. Null when no display can be used;
// then nothing of Qt's was started.
const char* PlatformForDialog() {
  const char* platform = PlatformsToTry();
  static bool ready = false;
  if (platform != nullptr && !ready) {
    qtHandler = qInstallMessageHandler(QuietMessages);
    UseUtf8Characters();
    ready = true;
  }
  return platform;
}

// The window manager's frame is not known before the window is shown: the
// dialog's own area is what is centred, on the screen the pointer is on.
void Centre(QWidget& dialog) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area(QPoint(), dialog.size());
  area.moveCenter(screen->geometry().center());
  // A window larger than its screen (a huge font) keeps its top left corner,
  // and with it the caption, on the screen.
  const QRect available = screen->availableGeometry();
  area.moveLeft(std::max(available.left(), std::min(area.left(), available.right() + 1 - area.width())));
  area.moveTop(std::max(available.top(), std::min(area.top(), available.bottom() + 1 - area.height())));
  // The window's own area, not its frame, which a move would place.
  dialog.setGeometry(area);
}

// What Qt's dialogs do not do on their own. An object only because Qt hands
// events to objects.
class DialogEvents : public QObject {
 public:
  explicit DialogEvents(QLineEdit* field = nullptr) : field_(field) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The box puts the entry shown back into the field as its list closes,
    // which drops the field's selection: a list closed without a pick
    // leaves the field as it was, so that typing still replaces it.
    if (field_ != nullptr && watched != field_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
      if (event->type() == QEvent::Show) {
        text_ = field_->text();
        selectionStart_ = field_->selectionStart();
        selectionLength_ = field_->selectionLength();
        cursor_ = field_->cursorPosition();
      } else if (event->type() == QEvent::Hide) {
        QTimer::singleShot(0, field_, [this] {
          if (field_->text() != text_) return;
          if (selectionStart_ < 0) {
            field_->deselect();
            field_->setCursorPosition(cursor_);
          } else if (cursor_ == selectionStart_) {
            field_->setSelection(selectionStart_ + selectionLength_, -selectionLength_);
          } else {
            field_->setSelection(selectionStart_, selectionLength_);
          }
        });
      }
      return false;
    }
    // Alt with a key is a button's mnemonic or nothing: never text in the
    // field.
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      return key->modifiers().testFlag(Qt::AltModifier) && !key->text().isEmpty();
    }
    // A dialog takes its final size as it is shown (the notice only then),
    // after Qt placed it: it is centred at each size it takes before it is
    // on the screen.
    if (event->type() == QEvent::Resize && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow() && !widget->testAttribute(Qt::WA_Mapped)) Centre(*widget);
    }
    return false;
  }

 private:
  QLineEdit* field_;
  QString text_;
  int selectionStart_ = -1, selectionLength_ = 0, cursor_ = 0;
};

// Where the toolkit draws the frame itself (Wayland compositors that leave
// it to the client, as weston and mutter do), that frame shows minimise and
// maximise buttons whatever the window's flags, and its maximise button asks
// the compositor before anything of the program's runs. Weston ends the
// connection of a window that answers a maximised state at another size, and
// sends no new state for a request to restore that comes before the window
// took the maximised one. So a fixed-size dialog takes the maximised size for
// one frame, then asks to be restored, and is fixed again at its own size
// once back: the compositor puts it back where it was.
class MaximiseRefusal : public QObject {
 public:
  MaximiseRefusal(QWidget& dialog, QWindow& window) : QObject(&window), dialog_(dialog), window_(window) {
    connect(&window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
      // A frame the compositor draws (no margins of Qt's) offers maximising
      // as the window's hints allow.
      if (state != Qt::WindowMaximized || refusing_ || window_.frameMargins().isNull()) return;
      refusing_ = true;
      grown_ = false;
      size_ = dialog_.size();
      dialog_.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      // A compositor that does not maximise the window leaves it as it was.
      QTimer::singleShot(kPatience, this, [this] {
        if (!refusing_ || grown_) return;
        refusing_ = false;
        dialog_.setFixedSize(size_);
        window_.setWindowStates(window_.windowStates() & ~Qt::WindowMaximized);
      });
    });
    dialog.installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (!refusing_) return false;
    const bool maximised = window_.windowStates().testFlag(Qt::WindowMaximized);
    // The frame at the maximised size goes to the compositor once painted.
    if (event->type() == QEvent::Paint && maximised && dialog_.size() != size_) {
      grown_ = true;
      QTimer::singleShot(0, this, [this] { window_.setWindowStates(window_.windowStates() & ~Qt::WindowMaximized); });
    }
    if (event->type() == QEvent::Resize && !maximised && dialog_.size() == size_) {
      refusing_ = false;
      QTimer::singleShot(0, this, [this] { dialog_.setFixedSize(size_); });
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kPatience{1000};
  QWidget& dialog_;
  QWindow& window_;
  bool refusing_ = false, grown_ = false;
  QSize size_;
};

void RemoveButtonIcons(QWidget& dialog) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
}

// One application serves both dialogs of a run and is never torn down: Qt
// 6.4's Wayland display can wait for ever in its destructor for its event
// thread, and an application destroyed at exit would outlive parts of Qt it
// needs. The process ends soon after its dialogs.
void StartApplication(const char* platform) {
  static QApplication* const application = new QApplication(argumentCount, ApplicationArguments(platform));
  (void)application;
}

// A dialog's window is taken off the screen only once Qt next talks to the
// display; the run that goes on after it has no event loop.
void TakeClosedWindowsAway() {
  if (QCoreApplication::instance() == nullptr) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// What both dialogs share: the icon, a frame without minimise and maximise
// buttons, and the place on the screen.
void PrepareWindow(QDialog& dialog, DialogEvents& events) {
  QGuiApplication::setDesktopFileName(QStringLiteral("ruxo-skins"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addFile(QStringLiteral(":/ruxo-skins/%1/ruxo-skins.png").arg(size));
  dialog.setWindowIcon(icon);
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  RemoveButtonIcons(dialog);
  dialog.installEventFilter(&events);
  // The native window, made now with the flags above, lives as long as the
  // dialog; so does the refusal, its child.
  dialog.winId();
  QWindow* window = dialog.windowHandle();
  if (window != nullptr && QGuiApplication::platformName() == QLatin1String("wayland"))
    new MaximiseRefusal(dialog, *window);
}

// A tooltip wider than its screen wraps, but only where a line may break:
// a name without blanks gets a zero-width space after every few characters
// (whole characters, so that no accent leaves its letter).
QString Wrappable(const QString& name) {
  QString text;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
  qsizetype start = 0;
  int count = 0;
  for (qsizetype end = characters.toNextBoundary(); end >= 0; end = characters.toNextBoundary()) {
    text += name.mid(start, end - start);
    start = end;
    if (++count % kPromptFieldCharacters == 0) text += QChar(0x200B);
  }
  return text;
}

// The prompt's drop-down: the open list's lines for the text in the field,
// from the offer read once the window is on the screen. An object because Qt
// hands it the dialog's events and the field's edits.
class PromptList : public QObject {
 public:
  PromptList(QComboBox& box, RuxoReadSkinOffer read, void* context) : box_(box), read_(read), context_(context) {
    // Only what the player types narrows the list: a name put in the field
    // by a pick or an arrow key leaves it as it is.
    connect(box.lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
      typed_ = text.toUtf8().toStdString();
      edited_ = true;
      Show();
    });
  }

  // The first paint comes once the window is on the screen: the offer is
  // read just after it, so that the window never waits for a large folder.
  // Typing while the list is open goes on in the field, whose text the list
  // follows, rather than jumping among the entries shown.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_.view() && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool typing = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                          !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
      if (typing || key->key() == Qt::Key_Backspace) {
        // The field as the list found it: a selected "default" is replaced.
        QLineEdit& field = *box_.lineEdit();
        if (field.text() == openedWith_.text && openedWith_.selectionLength > 0)
          field.setSelection(openedWith_.selectionStart, openedWith_.selectionLength);
        QCoreApplication::sendEvent(&field, event);
        return true;
      }
      // Enter with no entry chosen closes the list on the typed text.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !box_.view()->currentIndex().isValid()) {
        box_.hidePopup();
        return true;
      }
      return false;
    }
    if (watched == box_.view()->window() && event->type() == QEvent::Show) {
      const QLineEdit& field = *box_.lineEdit();
      openedWith_ = {field.text(), field.selectionStart(), field.selectionLength()};
      return false;
    }
    if (event->type() == QEvent::Paint && read_ != nullptr && !readSoon_) {
      readSoon_ = true;
      QTimer::singleShot(0, this, [this] { Read(); });
    }
    return false;
  }

  // The index into the offer's names of the entry in `row`; none for a line
  // that cannot be picked.
  std::optional<size_t> OfferIndex(int row) const {
    const QVariant index = box_.itemData(row, kOfferIndexRole);
    if (!index.isValid()) return std::nullopt;
    return static_cast<size_t>(index.toULongLong());
  }

 private:
  static constexpr int kOfferIndexRole = Qt::UserRole + 1;

  void Read() {
    const char* const* names = nullptr;
    size_t count = 0;
    const char* inUse = nullptr;
    read_(context_, &names, &count, &inUse);
    read_ = nullptr;
    // Each name as a terminal shows it: bytes that are not UTF-8 escaped,
    // where Qt would show every one of them as the same replacement
    // character. Typing narrows the list by what it shows.
    shown_.reserve(count);
    for (size_t i = 0; i < count; ++i) shown_.push_back(EscapeForDisplay(names[i], DisplayCharset::kUtf8));
    if (inUse != nullptr && *inUse != '\0') inUseLine_ = Text(InUseLine(EscapeForDisplay(inUse, DisplayCharset::kUtf8)));
    Show();
  }

  // A line of the list that cannot be picked, set apart from the names.
  static QStandardItem* NoteLine(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::NoItemFlags);
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
    return item;
  }

  // Puts the lines for the text typed so far in the list, leaving the
  // field's text, selection and cursor as they are.
  void Show() {
    if (read_ != nullptr) return;
    auto* model = qobject_cast<QStandardItemModel*>(box_.model());
    if (model == nullptr) return;
    const ShownEntries entries = EntriesToShow(shown_, edited_ ? typed_ : std::string());
    const QFontMetrics metrics(box_.view()->font());
    const int width = kPromptFieldCharacters * metrics.averageCharWidth();
    QList<QStandardItem*> lines;
    lines.reserve(static_cast<qsizetype>(entries.entries.size()) + 2);
    if (!inUseLine_.isEmpty()) lines.append(NoteLine(inUseLine_));
    int defaultRow = -1;
    for (size_t index : entries.entries) {
      const QString text = Text(shown_[index]);
      auto* item = new QStandardItem(text);
      item->setData(QVariant::fromValue<qulonglong>(index), kOfferIndexRole);
      // A name too wide for the list shows its start and its end, whole in
      // its tooltip; the entry's text, which a pick gives, stays whole.
      if (metrics.horizontalAdvance(text) > width) item->setToolTip(Wrappable(text));
      if (index == 0) defaultRow = static_cast<int>(lines.size());
      lines.append(item);
    }
    if (entries.leftOut > 0) lines.append(NoteLine(Text(LeftOutLine(entries.leftOut))));

    QLineEdit& field = *box_.lineEdit();
    const QString text = field.text();
    const int selectionStart = field.selectionStart(), selectionLength = field.selectionLength();
    const int cursor = field.cursorPosition();
    {
      // The box puts an entry's text in the field as its lines change; the
      // dialog must never take that for the player's.
      const QSignalBlocker blocker(box_);
      model->removeRows(0, model->rowCount());
      model->invisibleRootItem()->appendRows(lines);
      box_.view()->scrollToTop();
      // Untouched, the field holds "default", the entry the arrow keys
      // move on from; once typed over, no entry is chosen.
      box_.setCurrentIndex(edited_ ? -1 : defaultRow);
      field.setText(text);
      if (selectionStart < 0)
        field.setCursorPosition(cursor);
      else if (cursor == selectionStart)
        field.setSelection(selectionStart + selectionLength, -selectionLength);
      else
        field.setSelection(selectionStart, selectionLength);
    }
    // An open list takes the height of its new lines, and closes when it
    // has none.
    if (box_.view()->isVisible()) {
      if (lines.isEmpty())
        box_.hidePopup();
      else
        box_.showPopup();
    }
  }

  QComboBox& box_;
  RuxoReadSkinOffer read_;
  void* context_;
  bool readSoon_ = false;
  std::vector<std::string> shown_;
  QString inUseLine_;
  std::string typed_;
  bool edited_ = false;
  struct {
    QString text;
    int selectionStart = -1, selectionLength = 0;
  } openedWith_;
};

int AskSkinName(RuxoReadSkinOffer read, void* context, char* buffer, size_t capacity, size_t* length,
                size_t* picked) {
  const char* platform = PlatformForDialog();
  if (platform == nullptr) return kRuxoDesktopUnavailable;
  StartApplication(platform);
  QInputDialog dialog;
  dialog.setWindowTitle(Text(kPromptCaption));
  // The list is filled once the window is up; until then it holds the
  // field's first text alone (without items the dialog would show a plain
  // field instead of the drop-down).
  dialog.setComboBoxItems({Text(kPromptDefault)});
  dialog.setComboBoxEditable(true);
  dialog.setLabelText(Text(kPromptLabel));
  dialog.setTextValue(Text(kPromptDefault));
  // Set in full, so that no theme's own labels (GNOME's "_OK") show; the
  // button box still orders them as the desktop does.
  dialog.setOkButtonText(Text(kOkButton));
  dialog.setCancelButtonText(Text(kCancelButton));
  auto* list = dialog.findChild<QComboBox*>();
  if (list == nullptr || list->lineEdit() == nullptr) return kRuxoDesktopUnavailable;
  DialogEvents events(list->lineEdit());
  PrepareWindow(dialog, events);
  // The list's window, made with the box's view.
  list->view()->window()->installEventFilter(&events);
  // What is typed is taken as typed: never completed to a listed name, never
  // added to the list.
  list->setCompleter(nullptr);
  list->setInsertPolicy(QComboBox::NoInsert);
  list->lineEdit()->setMaxLength(static_cast<int>(kMaxSkinNameCharacters));
  list->lineEdit()->selectAll();
  // Keys reach the box, which hands them on to its field.
  list->installEventFilter(&events);
  list->lineEdit()->installEventFilter(&events);
  list->view()->setTextElideMode(Qt::ElideMiddle);
  if (auto* view = qobject_cast<QListView*>(list->view())) view->setUniformItemSizes(true);
  // By default the box would measure the text of every entry for its width.
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->setMinimumWidth(kPromptFieldCharacters * QFontMetrics(list->font()).averageCharWidth());
  // A window manager cuts a caption that does not fit beside its buttons.
  // The dialog's layout would let it grow sideways; its size is fixed.
  QFontMetrics metrics(dialog.font());
  if (dialog.layout() != nullptr) dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
  dialog.setFixedSize(std::max(dialog.sizeHint().width(), 3 * metrics.horizontalAdvance(Text(kPromptCaption))),
                      dialog.sizeHint().height());
  PromptList lines(*list, read, context);
  dialog.installEventFilter(&lines);
  list->view()->installEventFilter(&lines);
  list->view()->window()->installEventFilter(&lines);
  if (dialog.exec() != QDialog::Accepted) return kRuxoDesktopCancelled;
  const qsizetype maxLength = static_cast<qsizetype>(kMaxSkinNameCharacters);
  QString text = list->lineEdit()->text().left(maxLength);
  // The entry picked is the answer by its place in the offer, never looked
  // up again by its text. The field holds as much of that text as fits.
  const int row = list->currentIndex();
  if (row >= 0 && list->itemText(row).left(maxLength) == text) {
    if (std::optional<size_t> entry = lines.OfferIndex(row)) {
      *picked = *entry;
      return kRuxoDesktopOk;
    }
  }
  *picked = static_cast<size_t>(-1);
  QByteArray bytes = QFile::encodeName(text);
  *length = static_cast<size_t>(bytes.size());
  std::memcpy(buffer, bytes.constData(), std::min(*length, capacity));
  return kRuxoDesktopOk;
}

int ShowSwitchFailure(const char* title) {
  const char* platform = PlatformForDialog();
  if (platform == nullptr) return kRuxoDesktopUnavailable;
  StartApplication(platform);
  DialogEvents events;
  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(title));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(kFailureText));
  QPushButton* ok = box.addButton(Text(kOkButton), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  // Without an icon the box still indents its text by the icon's room.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    for (int i = 0; i < grid->count(); ++i)
      if (QSpacerItem* spacer = grid->itemAt(i)->spacerItem()) spacer->changeSize(0, 0);
    grid->invalidate();
  }
  PrepareWindow(box, events);
  box.exec();
  return kRuxoDesktopOk;
}

}  // namespace

int RuxoDesktopInterfaceVersion() { return RUXO_DESKTOP_INTERFACE_VERSION; }

// Nothing may unwind into the executable, whose C++ runtime is not this one.
int RuxoDesktopAskSkinName(RuxoReadSkinOffer read, void* context, char* buffer, size_t capacity, size_t* length,
                           size_t* picked) {
  try {
    int result = AskSkinName(read, context, buffer, capacity, length, picked);
    TakeClosedWindowsAway();
    return result;
  } catch (...) {
    return kRuxoDesktopUnavailable;
  }
}

int RuxoDesktopShowSwitchFailure(const char* title) {
  try {
    int result = ShowSwitchFailure(title);
    TakeClosedWindowsAway();
    return result;
  } catch (...) {
    return kRuxoDesktopUnavailable;
  }
}
