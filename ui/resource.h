// Resource ids of the two property pages. The help line loads a control's
// help text by the control's id, so each help string id equals its control id.
#pragma once

// Add Settings page
#define IDD_ADDSETTINGS 101
#define IDS_ADDSETTINGS_TITLE 10
#define IDC_FRAMES_EDIT 1025
#define IDC_FACTOR_EDIT 1027
#define IDC_FRAMES_SPIN 1040
#define IDC_FACTOR_SPIN 1042
#define IDC_HELPLINE 1053
#define IDC_FRAME_COMBO 1063
#define IDC_PRESERVE_RATE 1064
#define IDC_ENABLE 1066
#define IDC_AVERAGE 1067

// About page
#define IDS_ABOUT_TITLE 1
#define IDD_ABOUT 5240
#define IDI_QXVADD 5241
#define IDC_ABOUT_LINK 5242
#define IDC_ABOUT_ICON 5243
#define IDC_ABOUT_TITLE 5244
#define IDC_ABOUT_NOTICE 5245
