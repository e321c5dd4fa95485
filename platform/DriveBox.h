#pragma once
// The drive box: a drop-down list of the drive table's drives, each shown
// with its letter and a colon (and an icon and volume name).
// Drive gives the current letter in lower case. Setting it to the letter it
// already shows (ignoring case) does nothing at all; otherwise the box takes
// the letter, selects that drive if it is listed, and raises OnChange before
// the assignment returns. A pick in the list sets Drive by the same rule.

#include <QComboBox>
#include <functional>

class TDriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  // With PicturesLater the drives' pictures, which need the icon theme, are
  // made by MakePictures, or else by the box's first paint: a window may
  // make them while it waits for the screen. The box's size must then be
  // fixed, as its size hint does not count them.
  explicit TDriveComboBox(QWidget* Parent = nullptr, bool PicturesLater = false);
  char Drive() const { return FDrive; }
  void SetDrive(char Letter);
  // Shows the letter as SetDrive does, without raising OnChange: the owner
  // moved by itself, and nothing was picked.
  void ShowDrive(char Letter);
  // Lists the drive table again (drives come and go).
  void RefreshDrives();
  void MakePictures();
  // Opens the list as a click does: the arrows and Enter pick a drive by the
  // rule above, Esc closes the list and picks nothing.
  void OpenList() { showPopup(); }
  std::function<void()> OnChange;

 protected:
  void showPopup() override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  void NameDrive();
  char FDrive = 0;
  bool FPictures = true;
};
