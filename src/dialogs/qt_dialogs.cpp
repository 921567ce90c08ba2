// The desktop dialogs on Linux: Qt 6 Widgets in a module of their own, which
// the executable loads only when a dialog must be shown. Everything Qt and
// X11 lives here; the executable sees only desktop_dialogs.h.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "desktop_dialogs.h"
#include "dialogs.h"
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

// The platform to show the dialogs on: X11 where it answers, else Wayland;
// null when neither can be used.
const char* UsablePlatform() {
  if (X11DisplayUsable() && PlatformPluginLoads("libqxcb.so")) return "xcb";
  if (WaylandDisplayUsable() && PlatformPluginLoads("libqwayland-generic.so")) return "wayland";
  return nullptr;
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
// options out of them, so they live in static storage, laid anew for each
// application.
int argumentCount = 0;
char* arguments[4] = {};

char** ApplicationArguments(const char* platform) {
  static char program[] = "ruxo-skins";
  static char option[] = "-platform";
  static char name[16];
  std::strncpy(name, platform, sizeof name - 1);
  arguments[0] = program;
  arguments[1] = option;
  arguments[2] = name;
  arguments[3] = nullptr;
  argumentCount = 3;
  return arguments;
}

// Each dialog has an application of its own that ends with it: one kept
// until the process exits would be torn down after parts of Qt it needs.
// Null when no display can be used; then nothing of Qt's was started.
const char* PlatformForDialog() {
  const char* platform = UsablePlatform();
  static bool quiet = false;
  if (platform != nullptr && !quiet) {
    qtHandler = qInstallMessageHandler(QuietMessages);
    quiet = true;
  }
  return platform;
}

void RemoveButtonIcons(QWidget& dialog) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
}

int AskSkinName(const char* const* names, size_t count, char* buffer, size_t capacity, size_t* length) {
  const char* platform = PlatformForDialog();
  if (platform == nullptr) return kRuxoDesktopUnavailable;
  QApplication application(argumentCount, ApplicationArguments(platform));
  QStringList items;
  for (size_t i = 0; i < count; ++i) items.append(QFile::decodeName(names[i]));
  QInputDialog dialog;
  dialog.setWindowTitle(Text(kPromptCaption));
  dialog.setComboBoxItems(items);
  dialog.setComboBoxEditable(true);
  dialog.setLabelText(Text(kPromptLabel));
  dialog.setTextValue(Text(kPromptDefault));
  // Themes would otherwise show "&OK" and may swap the buttons.
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Cancel"));
  RemoveButtonIcons(dialog);
  auto* list = dialog.findChild<QComboBox*>();
  if (list == nullptr || list->lineEdit() == nullptr) return kRuxoDesktopUnavailable;
  // What is typed is taken as typed: never completed to a listed name, never
  // added to the list.
  list->setCompleter(nullptr);
  list->setInsertPolicy(QComboBox::NoInsert);
  list->lineEdit()->setMaxLength(static_cast<int>(kMaxSkinNameCharacters));
  list->lineEdit()->selectAll();
  // A window manager cuts a caption that does not fit beside its buttons.
  QFontMetrics metrics(dialog.font());
  dialog.resize(std::max(dialog.sizeHint().width(), 3 * metrics.horizontalAdvance(Text(kPromptCaption))),
                dialog.sizeHint().height());
  if (dialog.exec() != QDialog::Accepted) return kRuxoDesktopCancelled;
  QString text = dialog.textValue().left(static_cast<qsizetype>(kMaxSkinNameCharacters));
  // A listed name keeps its own bytes, also where they are not valid UTF-8.
  int entry = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QByteArray bytes = entry >= 0 ? QByteArray(names[entry]) : QFile::encodeName(text);
  *length = static_cast<size_t>(bytes.size());
  std::memcpy(buffer, bytes.constData(), std::min(*length, capacity));
  return kRuxoDesktopOk;
}

int ShowSwitchFailure(const char* title) {
  const char* platform = PlatformForDialog();
  if (platform == nullptr) return kRuxoDesktopUnavailable;
  QApplication application(argumentCount, ApplicationArguments(platform));
  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(title));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(Text(kFailureText));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  RemoveButtonIcons(box);
  box.exec();
  return kRuxoDesktopOk;
}

}  // namespace

// Nothing may unwind into the executable, whose C++ runtime is not this one.
int RuxoDesktopAskSkinName(const char* const* names, size_t count, char* buffer, size_t capacity, size_t* length) {
  try {
    return AskSkinName(names, count, buffer, capacity, length);
  } catch (...) {
    return kRuxoDesktopUnavailable;
  }
}

int RuxoDesktopShowSwitchFailure(const char* title) {
  try {
    return ShowSwitchFailure(title);
  } catch (...) {
    return kRuxoDesktopUnavailable;
  }
}
