/* The one description of the program's resources. The resource script
   (tarvik.rc) expands these tables into dialog 101, menu 103 and the string
   table; the portable build expands the same tables into data for LoadText and
   for the Qt window. Written in the subset of C that the resource compiler's
   preprocessor understands: #define only. */
#ifndef TARVIK_RES_TARVIKRESOURCES_H
#define TARVIK_RES_TARVIKRESOURCES_H

#define IDD_MAIN 101
#define IDR_MENU 103
#define IDI_MAIN 101

#define IDC_HIGH_SPEED 209
#define IDC_LOW_SPEED 210
#define IDC_ONE_WIRE 211
#define IDC_BIT_RATE 212
#define IDC_LISTENING 213
#define IDC_TAG 214
#define IDC_MASK 215
#define IDC_TYPE_20A 216
#define IDC_TYPE_20B 217
#define IDC_RX_TIME 218
#define IDC_RX_ID 219
#define IDC_RX_DATA 220
#define IDC_INIT 221
#define IDC_PAUSE 222
#define IDC_STOP 223
#define IDC_CLEAR 224
#define IDC_SHOW_TX 225
#define IDC_TRANSMIT 226
#define IDC_ABORT 227
#define IDC_REMOTE 228
#define IDC_PERIODIC 229
#define IDC_PERIOD 230
#define IDC_TX_ID 231
#define IDC_TX_DATA 232
#define IDC_ERRORS 233
#define IDC_COUNT 234
#define IDC_NONE (-1)

#define IDM_EXIT 32768
#define IDM_ABOUT 32769
#define IDM_TRACE_SHOW 32770
#define IDM_TRACE_RECORD 32771
#define IDM_TRACE_STOP_RECORD 32772
#define IDM_TRACE_REPLAY 32773
/* The trace window's own Trace menu (not in menu 103). */
#define IDM_TRACE_LOAD_DATABASE 32774
#define IDM_TRACE_UNLOAD_DATABASE 32775
#define IDM_TRACE_SIGNAL_PLOT 32776
#define IDM_TRACE_MESSAGE_EDITOR 32777

#define IDS_APP_NAME 100
#define IDS_TITLE 101
#define IDS_SETTINGS_FILE 102
#define IDS_QUESTION 103
#define IDS_ERROR 104
#define IDS_DIALOG_ERROR 110
#define IDS_NO_DEVICE 111
#define IDS_NO_NOTIFICATION 112
#define IDS_CORRUPTED 113
#define IDS_BUFFER_SMALL 114
#define IDS_BUFFER_FULL 115
#define IDS_START 120
#define IDS_PAUSE 121
#define IDS_RESUME 122

/* Dialog 101: size, style, caption and font. */
#define TARVIK_DIALOG_WIDTH 343
#define TARVIK_DIALOG_HEIGHT 231
#define TARVIK_DIALOG_STYLE 0x00CA00C8
#define TARVIK_DIALOG_CAPTION "Tarvik"
#define TARVIK_DIALOG_FONT_SIZE 8
#define TARVIK_DIALOG_FONT "MS Shell Dlg"

/* Kind tokens for the portable side; the resource script ignores them. */
/* X(kind, windowClass, id, text, x, y, width, height, style, exStyle)
   in template order, which is also the keyboard order. */
#define TARVIK_DIALOG_CONTROLS(X) \
  X(GROUP, "Button", IDC_NONE, "Receive CAN Data FRAME", 7, 7, 238, 44, 0x50000007, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Arrival Time:", 14, 18, 60, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_RX_TIME, "", 14, 30, 60, 14, 0x50800881, 0x00000000) \
  X(LABEL, "Static", IDC_NONE, "ID [Hex]:", 81, 18, 50, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_RX_ID, "", 81, 30, 50, 14, 0x50800881, 0x00000000) \
  X(LABEL, "Static", IDC_NONE, "Data [0, 1, 2, 3, 4, 5, 6, 7]:", 138, 18, 100, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_RX_DATA, "", 138, 30, 100, 14, 0x50800881, 0x00000000) \
  X(GROUP, "Button", IDC_NONE, "Transmit CAN Data FRAME", 7, 55, 238, 127, 0x50000007, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Period/Delay [ms]:", 14, 66, 60, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_PERIOD, "", 14, 78, 60, 14, 0x50810081, 0x00000000) \
  X(LABEL, "Static", IDC_NONE, "ID [Hex]:", 81, 66, 50, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_TX_ID, "", 81, 78, 50, 14, 0x50810081, 0x00000000) \
  X(LABEL, "Static", IDC_NONE, "Data [0, 1, 2, 3, 4, 5, 6, 7]:", 138, 66, 100, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_TX_DATA, "", 138, 78, 100, 14, 0x50810081, 0x00000000) \
  X(CHECK, "Button", IDC_PERIODIC, "Periodic Frame", 14, 99, 224, 10, 0x50010003, 0x00000020) \
  X(CHECK, "Button", IDC_REMOTE, "Remote Frame", 14, 113, 224, 10, 0x50010003, 0x00000020) \
  X(CHECK, "Button", IDC_SHOW_TX, "Show Transmited Frame", 14, 127, 224, 10, 0x50010003, 0x00000020) \
  X(PUSH, "Button", IDC_TRANSMIT, "Transmit", 198, 143, 40, 14, 0x50010000, 0x00000000) \
  X(PUSH, "Button", IDC_ABORT, "Abort", 198, 161, 40, 14, 0x50010000, 0x00000000) \
  X(GROUP, "Button", IDC_NONE, "Control Panel", 7, 186, 148, 38, 0x50000007, 0x00000020) \
  X(PUSH, "Button", IDC_INIT, "Init", 14, 197, 30, 20, 0x50010000, 0x00000000) \
  X(PUSH, "Button", IDC_PAUSE, "Pause", 48, 197, 30, 20, 0x50010000, 0x00000000) \
  X(PUSH, "Button", IDC_STOP, "Stop", 82, 197, 30, 20, 0x50010000, 0x00000000) \
  X(PUSH, "Button", IDC_CLEAR, "Clear", 118, 197, 30, 20, 0x50010000, 0x00000000) \
  X(GROUP, "Button", IDC_NONE, "CAN Messages", 162, 186, 83, 38, 0x50000007, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Errors:", 170, 197, 33, 8, 0x50020000, 0x00000020) \
  X(LABEL, "Static", IDC_ERRORS, "0", 206, 197, 32, 8, 0x50020000, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Count:", 170, 209, 33, 8, 0x50020000, 0x00000020) \
  X(LABEL, "Static", IDC_COUNT, "0", 206, 209, 32, 8, 0x50020000, 0x00000020) \
  X(GROUP, "Button", IDC_NONE, "CAN Speed", 252, 7, 84, 105, 0x50000007, 0x00000000) \
  X(RADIO, "Button", IDC_HIGH_SPEED, "High Speed", 259, 18, 70, 10, 0x50000009, 0x00000020) \
  X(RADIO, "Button", IDC_LOW_SPEED, "Low Speed", 259, 32, 70, 10, 0x50000009, 0x00000020) \
  X(RADIO, "Button", IDC_ONE_WIRE, "One Wire", 259, 46, 70, 10, 0x50000009, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Bit Rate [kbps]:", 259, 63, 70, 8, 0x50020000, 0x00000020) \
  X(COMBO, "ComboBox", IDC_BIT_RATE, "", 259, 74, 70, 12, 0x50210003, 0x00000000) \
  X(CHECK, "Button", IDC_LISTENING, "Listening Mode", 259, 94, 70, 10, 0x50010003, 0x00000020) \
  X(GROUP, "Button", IDC_NONE, "ID Settings", 252, 116, 84, 108, 0x50000007, 0x00000020) \
  X(LABEL, "Static", IDC_NONE, "Tag [Hex]:", 259, 127, 70, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_TAG, "", 259, 139, 70, 14, 0x50810081, 0x00000000) \
  X(LABEL, "Static", IDC_NONE, "Mask [Hex]:", 259, 160, 70, 8, 0x50020000, 0x00000020) \
  X(EDIT, "Edit", IDC_MASK, "", 259, 172, 70, 14, 0x50810081, 0x00000000) \
  X(RADIO, "Button", IDC_TYPE_20A, "Type 2.0A [11b]", 259, 194, 70, 10, 0x50000009, 0x00000020) \
  X(RADIO, "Button", IDC_TYPE_20B, "Type 2.0B [29b]", 259, 207, 70, 10, 0x50000009, 0x00000020)

/* The record dialog's "Split at" fields, below the save dialog's own. On
   Win32 dialog IDD_RECORD_SPLIT is a child template of the common save
   dialog (WS_CHILD | WS_CLIPSIBLINGS | DS_CONTROL | DS_3DLOOK); the Qt host
   takes the same texts for its row. X(...) as for dialog 101. */
#define IDD_RECORD_SPLIT 1050
#define IDC_SPLIT_LABEL 1051
#define IDC_SPLIT_SIZE 1052
#define IDC_SPLIT_SIZE_UNIT 1053
#define IDC_SPLIT_TIME 1054
#define IDC_SPLIT_TIME_UNIT 1055
#define IDC_SPLIT_HINT 1056
#define TARVIK_SPLIT_WIDTH 290
#define TARVIK_SPLIT_HEIGHT 20
#define TARVIK_SPLIT_STYLE 0x44000404
#define TARVIK_SPLIT_CONTROLS(X) \
  X(LABEL, "Static", IDC_SPLIT_LABEL, "S&plit at:", 5, 5, 48, 8, 0x50020000, 0x00000000) \
  X(EDIT, "Edit", IDC_SPLIT_SIZE, "", 55, 3, 36, 12, 0x50810080, 0x00000000) \
  X(LABEL, "Static", IDC_SPLIT_SIZE_UNIT, "MB", 94, 5, 16, 8, 0x50020000, 0x00000000) \
  X(EDIT, "Edit", IDC_SPLIT_TIME, "", 113, 3, 36, 12, 0x50810080, 0x00000000) \
  X(LABEL, "Static", IDC_SPLIT_TIME_UNIT, "minutes", 152, 5, 30, 8, 0x50020000, 0x00000000) \
  X(LABEL, "Static", IDC_SPLIT_HINT, "(empty or 0: no limit)", 185, 5, 100, 8, 0x50020000, 0x00000000)

/* Menu 103, popups in bar order: P(popupText, ITEMS), where ITEMS(I, popupText)
   gives I(popupText, itemText, commandId) for each item of that popup, so a
   host may build the popups nested (the resource script) or as flat rows. */
#define TARVIK_MENU_FILE(I, popup) I(popup, "&Exit", IDM_EXIT)
#define TARVIK_MENU_TRACE(I, popup) \
  I(popup, "&Show Trace Window", IDM_TRACE_SHOW) \
  I(popup, "&Record to File...", IDM_TRACE_RECORD) \
  I(popup, "S&top Recording", IDM_TRACE_STOP_RECORD) \
  I(popup, "Re&play File...", IDM_TRACE_REPLAY)
#define TARVIK_MENU_HELP(I, popup) I(popup, "&About...", IDM_ABOUT)
#define TARVIK_MENU(P) \
  P("&File", TARVIK_MENU_FILE) \
  P("&Trace", TARVIK_MENU_TRACE) \
  P("&Help", TARVIK_MENU_HELP)

/* X(id, text): the string table. */
#define TARVIK_STRINGS(X) \
  X(IDS_APP_NAME, "Tarvik") \
  X(IDS_TITLE, "Tarvik") \
  X(IDS_SETTINGS_FILE, ".\\Tarvik.ini") \
  X(IDS_QUESTION, "Question") \
  X(IDS_ERROR, "Error") \
  X(IDS_DIALOG_ERROR, "Dialog error nr. (%d)dec ~ (%x)hex") \
  X(IDS_NO_DEVICE, "Device Not Present! You must Plug-In USB Adaptor.") \
  X(IDS_NO_NOTIFICATION, "Cannot initialize notification system for receiving. Application will be closed.") \
  X(IDS_CORRUPTED, "Received message is corrupted and cannot be displayed.") \
  X(IDS_BUFFER_SMALL, "Receiving buffer is too small. Some data will be lost.") \
  X(IDS_BUFFER_FULL, "Receiving buffer is full and no valid message was found. All data will be deleted.") \
  X(IDS_START, "Start") \
  X(IDS_PAUSE, "Pause") \
  X(IDS_RESUME, "Resume")

#endif
