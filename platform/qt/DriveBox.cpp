/*
 * Fills a combo box with one item per drive letter and keeps the chosen letter, in lower case, in
 * FDrive, apart from the box's current index. A user's pick goes through SetDrive, which calls
 * OnChange; ShowDrive makes the same change silently. RefreshDrives rebuilds the items at
 * construction and again before each opening of the list, then selects FDrive once more.
 */
#include "platform/DriveBox.h"

#include "platform/Drives.h"
#include "platform/ImageList.h"
#include "platform/qt/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QPainter>
#include <QPixmap>

#include <cctype>
#include <filesystem>

namespace {

// The letter is stored under Qt::UserRole, where addItem puts its data, so the removable flag
// needs a role of its own.
constexpr int cRemovableRole = Qt::UserRole + 1;

// The cast matters: tolower on a negative char is undefined.
char Lower(char C) { return char(std::tolower(static_cast<unsigned char>(C))); }

QIcon DrawnDrive(bool Removable) {
  return DrawnIcon([Removable](QPainter& Painter) {
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setPen(QColor(70, 70, 70));
    Painter.setBrush(Removable ? QColor(200, 200, 230) : QColor(200, 200, 200));
    Painter.drawRect(1, 5, 13, 7);
    Painter.fillRect(11, 9, 2, 2, QColor(40, 200, 40));
  });
}

QString VolumeName(const std::string& Root) {
  // Cutting after the last slash would leave "/" with no name; "/media/usb" gives "usb".
  if (Root == "/") return QStringLiteral("/");
  const std::size_t Slash = Root.find_last_of('/');
  return QString::fromUtf8(Slash == std::string::npos ? Root : Root.substr(Slash + 1));
}

char WorkingDirectoryDrive() {
  std::error_code Error;
  const std::filesystem::path Cwd = std::filesystem::current_path(Error);
  if (Error) return 'c';
  const std::string Win = NativeToWin(Cwd.native());
  // A result such as "D:\Work" gives 'd'; one without a drive letter gives 'c'.
  return Win.size() >= 2 && Win[1] == ':' ? Lower(Win[0]) : 'c';
}

}  // namespace

TDriveComboBox::TDriveComboBox(QWidget* Parent, bool PicturesLater) : QComboBox(Parent), FPictures(!PicturesLater) {
  static const bool Installed = (QAccessible::installFactory(ComboBoxAccessibleFactory<TDriveComboBox>), true);
  (void)Installed;
  setEditable(false);
  // Setting the size makes the drop-down list at once; most styles have
  // this size already.
  if (iconSize() != QSize(16, 16)) setIconSize(QSize(16, 16));
  FDrive = WorkingDirectoryDrive();
  RefreshDrives();
  // activated comes from the user's choice alone, not from setCurrentIndex.
  connect(this, &QComboBox::activated, this, [this](int Index) {
    const QVariant Letter = itemData(Index);
    if (Letter.isValid()) SetDrive(char(Letter.toInt()));
  });
}

void TDriveComboBox::SetDrive(char Letter) {
  if (Lower(Letter) == FDrive) return;
  ShowDrive(Letter);
  if (OnChange) OnChange();
}

void TDriveComboBox::ShowDrive(char Letter) {
  const char L = Lower(Letter);
  if (L == FDrive) return;
  FDrive = L;
  NameDrive();
  // A letter that is not listed shows no drive, never another one.
  const QSignalBlocker Block(this);
  setCurrentIndex(findData(int(L)));
}

void TDriveComboBox::RefreshDrives() {
  RescanDrives();
  // The first item added to an empty box becomes current by itself, so signals stay blocked until
  // FDrive is selected again.
  const QSignalBlocker Block(this);
  clear();
  const TDriveTable Table = DriveTable();
  for (const TDriveEntry& Drive : *Table) {
    const char L = Lower(Drive.Letter);
    const QString Caption = QString(QChar(L)) + QStringLiteral(":  ") + VolumeName(Drive.Root);
    addItem(Caption, int(L));
    setItemData(count() - 1, IsRemovableRoot(Drive.Root), cRemovableRole);
  }
  if (FPictures) {
    // clear() took the icons away with the items. Resetting the flag lets MakePictures run again;
    // if no pictures were made yet, they still wait for the first paint.
    FPictures = false;
    MakePictures();
  }
  setCurrentIndex(findData(int(FDrive)));
  NameDrive();
}

void TDriveComboBox::MakePictures() {
  if (FPictures) return;
  FPictures = true;
  const QIcon Fixed = ThemeIcon({"drive-harddisk"}, DrawnDrive(false));
  const QIcon Removable = ThemeIcon({"drive-removable-media", "drive-harddisk"}, DrawnDrive(true));
  for (int I = 0; I < count(); ++I) setItemIcon(I, itemData(I, cRemovableRole).toBool() ? Removable : Fixed);
}

void TDriveComboBox::paintEvent(QPaintEvent* Event) {
  MakePictures();
  QComboBox::paintEvent(Event);
}

// A screen reader names the box by the drive it shows.
void TDriveComboBox::NameDrive() {
  const QString Name = QStringLiteral("Диск ") + QChar(FDrive).toUpper() + QLatin1Char(':');
  if (accessibleName() != Name) setAccessibleName(Name);
}

void TDriveComboBox::showPopup() {
  RefreshDrives();
  QComboBox::showPopup();
}
