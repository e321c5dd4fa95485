#pragma once
// The main window: two panels, the button bar, the command line, the menu.
// It owns the file list box and the image list that both panels share.

#include "platform/FileListBox.h"
#include "platform/Keys.h"

#include <QMainWindow>
#include <memory>

class QMenu;
class QAction;
class QSplitter;
class TfrFilePanel;
class TPanel;
class TLabel;
class TButton;
class TCommandBox;
class TImageList;
class TStartListing;

class TfmMorvaleCommander : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfmMorvaleCommander(QWidget* Parent = nullptr);
  ~TfmMorvaleCommander() override;

  TfrFilePanel* frFilePanelLeft;
  TPanel* pnTop;
  TFileListBox FileListBox1;
  std::unique_ptr<TImageList> ImageList1;
  QSplitter* splPanelsSplitter;
  TfrFilePanel* frFilePanelRight;
  QMenu* miFile;
  QMenu* miHelp;
  QAction* miExit;
  TPanel* pnBottom;
  TCommandBox* cmbxCommand;
  TLabel* lbPath;
  TLabel* lbItem;
  QAction* miAbout;
  TButton* btEdit;
  TButton* btCopy;
  TButton* btMove;
  TButton* btFolder;
  TButton* btDelete;

  void FormClose();
  void FormActivate();
  void FormCreate();
  void miExitClick();
  void cmbxCommandKeyDown(uint16_t& Key, TShiftState Shift);
  void cmbxCommandEnter();
  void miAboutClick();
  void btEditClick();
  void btCopyClick();
  void btMoveClick();
  void btFolderClick();
  void btDeleteClick();

  TfrFilePanel* ActivePanel() const;
  // The drive whose remembered folder both panels start in (C: unless the
  // program was given a folder on another drive).
  void SetStartDrive(char Letter) { FStartDrive = Letter; }
  // The start folder read ahead, for the first panel that shows it.
  void SetStartListing(TStartListing* Listing) { FStartListing = Listing; }

  // The first show sets up the panels when their start folder is read.
  void setVisible(bool Visible) override;

 protected:
  bool event(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ReleasePaint();

  bool FClosed = false;
  bool FPainted = false;   // the window has been on screen once
  bool FPaintHeld = false;  // its first paint waits for the activation
  char FStartDrive = 'C';
  TStartListing* FStartListing = nullptr;
};

extern TfmMorvaleCommander* fmMorvaleCommander;
extern bool FirstActivation;

// The window icon, drawn so that it needs no image plug-in.
class QIcon;
QIcon ProgramIcon();
