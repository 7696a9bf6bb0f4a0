// The maker's and the product's names as the About page shows them; the
// version resources of every module and program carry the same texts.
// Plain macros, so that resource scripts can include this file too.
#pragma once

#define QX_COMPANY_NAME "Quorvane Imaging, Inc."
#define QX_PRODUCT_NAME "QUOR Video Add Filter"
#define QX_COPYRIGHT_NOTICE "Copyright (C) 2001 Quorvane Imaging, Inc."
