// The module's service handlers, one per registered function number.
#pragma once

#include "service_module.h"

// Fund companies
NvLong AddFundCompanyPara(Service_Module* module);
NvLong ModFundCompanyPara(Service_Module* module);
NvLong DelFundCompanyPara(Service_Module* module);

// Fund codes
NvLong AddFundCodePara(Service_Module* module);
NvLong ModFundCodePara(Service_Module* module);
NvLong DelFundCodePara(Service_Module* module);

// Fund business codes
NvLong AddFundBizCode(Service_Module* module);
NvLong ModFundBizCode(Service_Module* module);
NvLong DelFundBizCode(Service_Module* module);

// Business codes a fund company supports
NvLong AddCompanyBizCode(Service_Module* module);
NvLong DelCompanyBizCode(Service_Module* module);

// Interface modules
NvLong AddInterfaceModule(Service_Module* module);
NvLong ModInterfaceModule(Service_Module* module);
NvLong DelInterfaceModule(Service_Module* module);

// Interface configurations
NvLong AddInterfaceConfig(Service_Module* module);
NvLong ModInterfaceConfig(Service_Module* module);
NvLong DelInterfaceConfig(Service_Module* module);

// Discount parameters
NvLong AddDiscountPara(Service_Module* module);
NvLong ModDiscountPara(Service_Module* module);
NvLong DelDiscountPara(Service_Module* module);
NvLong ReviewDiscountPara(Service_Module* module);

// Plan varieties
NvLong AddPlanVariety(Service_Module* module);
NvLong ModPlanVariety(Service_Module* module);
NvLong DelPlanVariety(Service_Module* module);

// Plan agreements
NvLong AddPlanAgreement(Service_Module* module);
NvLong ModPlanAgreement(Service_Module* module);
NvLong StopPlanAgreement(Service_Module* module);

// Trading days
NvLong AddTradingYear(Service_Module* module);
NvLong ModTradingDay(Service_Module* module);
NvLong DelTradingYear(Service_Module* module);
