// The maker's name and the description, shared by the module record and the DLL's
// version resource. The record gets them as GBK (the compiler's exec charset), the
// resource as UTF-16 (windres).
#pragma once

#define XNL_MODULE_VENDOR "基金代销系统开发组"
#define XNL_MODULE_DESCRIPTION "开放式基金代销业务参数管理服务"
