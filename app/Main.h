#pragma once
// The main window: two panels, the button bar, the command line, the menu.
