// Identifiers of the dialogs, their controls, strings, the icon and the menu command, and
// the poll dialog's size.
#pragma once

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_POLL_DIALOG = 102;
inline constexpr int IDS_ABOUT_TEXT = 102;
inline constexpr int IDR_MAINFRAME = 128;

// The poll dialog's size in dialog units; its controls: dialog_template.inc.
inline constexpr int POLL_DIALOG_CX = 297;
inline constexpr int POLL_DIALOG_CY = 267;

inline constexpr int IDC_NET_NUMBER = 1001;
inline constexpr int IDC_ABOUT_TEXT = 1001;  // in the about box
inline constexpr int IDC_Z = 1003;
inline constexpr int IDC_R = 1004;
inline constexpr int IDC_VALUE = 1005;
inline constexpr int IDC_PERIOD = 1008;
inline constexpr int IDC_SENT = 1011;
inline constexpr int IDC_RECEIVED = 1012;
inline constexpr int IDC_PERIODIC = 1013;
inline constexpr int IDC_SEND = 1016;
inline constexpr int IDC_STOP = 1017;
inline constexpr int IDC_PORT = 1018;
inline constexpr int IDC_DATA_TYPE = 1019;
inline constexpr int IDC_LOG_TO_FILE = 1024;
inline constexpr int IDC_NO_DISPLAY = 1028;

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;  // system menu command of the about item
