// Resource ids of the test camera's settings page.
#pragma once

#define IDD_CAMERA_SETTINGS 300
#define IDS_CAMERA_SETTINGS_TITLE 301
#define IDC_CAMERA_FORMAT 2101
#define IDC_CAMERA_EXPOSURE 2102
