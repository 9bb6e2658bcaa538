// Ids of the Wrenfoil skin: windows (IDW_*, IDD_*) and their controls (IDC_*).
// The skin file "the.ui" names its windows and controls by these names; the windows'
// code finds the controls by the numbers.

#define IDD_LOGIN                       171
// A number identifies a control only within its own window: 1000 is IDW_MAIN here and
// IDC_PIC_LOGIN below, and 1004 is both IDC_RAD_CALLPHONES and IDC_PWD_PASSWORD. A lookup
// therefore has to go to the right window.
#define IDW_MAIN                        1000
#define IDC_BTN_MIN                     1001
#define IDC_BTN_CLOSE                   1002
#define IDC_RAD_CONTACTS                1003
#define IDC_RAD_CALLPHONES              1004
#define IDC_RAD_HISTORY                 1005
#define IDC_STA_TASKWND                 1006
#define IDC_BTN_DOWNMENU                1007
#define IDC_STA_USERNAME                1008
#define IDC_BTN_ADDCONTACT              1009
#define IDC_BTN_STATUSLIST              1010
#define IDC_BTN_WEBCAM                  1011
#define IDC_BTN_LOGO                    1012
#define IDW_CONTACTS                    1013
#define IDC_LST_CONTACTS                1014
#define IDW_CALLPHONES                  1015
#define IDC_STA_LINE1                   1046
#define IDC_STA_LINE2                   1047
#define IDC_STA_LINE3                   1048
#define IDW_HISTORY                     1050
#define IDC_LST_HISTORY                 1051
#define IDW_CHAT                        1067
#define IDW_VIDEO                       1071
#define IDC_CHK_DIALHANGUP              1072

// Login dialog controls.
#define IDC_PIC_LOGIN                   1000
// The login numbers up to 1027 are repeated as constants in namespace login_ids of login_dlg.h,
// and both lists must change together, or the skin and the dialog would mean different controls. A
// source cannot include this file ahead of login_dlg.h: the macros would replace the very names
// that the constants declare, and the declarations would not compile.
#define IDC_PWD_PASSWORD                1004
#define IDC_EDT_PROXYSERVER             1005
#define IDC_EDT_PROXYPORT               1006
#define IDC_CHK_AUTOSIGNIN              1007
#define IDC_CHK_AUTORUN                 1008
#define IDC_BTN_ADVANCED                1009
#define IDC_BTN_LOGIN                   1010
#define IDC_BTN_CANCEL                  1011
#define IDC_EDT_AUTHNAME                1012
#define IDC_EDT_USERDOMAIN              1013
#define IDC_EDT_REGVAL                  1014
#define IDC_CMB_USERNAME                1015
#define IDC_EDT_STUNSERVER              1016
#define IDC_EDT_STUNPORT                1021
#define IDC_CHK_TLS                     1026
#define IDC_CHK_SRTP                    1027
// The numbers from 1101 on have no counterpart in login_ids, so the dialog's header offers no
// constant for these texts.
#define IDC_STA_LOGIN_TITLE             1101
#define IDC_STA_LOGIN_VERSION           1102
#define IDC_STA_LBL_USERNAME            1103
#define IDC_STA_LBL_PASSWORD            1104
#define IDC_STA_LBL_PROXYSERVER         1105
#define IDC_STA_LBL_PROXYPORT           1106
#define IDC_STA_LBL_SIPSETTINGS         1107
#define IDC_STA_LBL_AUTHNAME            1108
#define IDC_STA_LBL_USERDOMAIN          1109
#define IDC_STA_LBL_REGVAL              1110
#define IDC_STA_LBL_SECONDS             1111
#define IDC_STA_LBL_STUNSERVER          1112
#define IDC_STA_LBL_STUNPORT            1113
