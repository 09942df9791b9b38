// The host communication library NvCom20: the request channel and the upstream client.
#pragma once

#include <string>

#include "nv_api.h"

namespace NorvComm {

// The channel of the one request a handler is serving.
class NVCOM_API CSvrComm {
 public:
  struct Impl;
  explicit CSvrComm(Impl* impl) : impl_(impl) {}
  CSvrComm(const CSvrComm&) = delete;
  CSvrComm& operator=(const CSvrComm&) = delete;

  NvLong GetFunc();
  std::string GetItem(NvLong item);  // empty when absent
  NvLong GetLong(NvLong item);       // 0 when absent
  double GetDouble(NvLong item);     // 0.0 when absent
  bool HaveItem(NvLong item);
  bool DelReqItem(NvLong item);

  bool CreateAnswer();
  void SetErrMark(const char* file, NvLong line);
  bool SetItem(NvLong item, NvLong value, bool flag);
  bool SetItem(NvLong item, const char* value, bool flag);
  bool SetItem(NvLong item, const std::string& value, bool flag);
  int Write();

 private:
  Impl* impl_;
};

}  // namespace NorvComm

// The connection to upstream server functions for one handler call.
class NVCOM_API CNvClient {
 public:
  struct Impl;
  explicit CNvClient(Impl* impl) : impl_(impl) {}
  CNvClient(const CNvClient&) = delete;
  CNvClient& operator=(const CNvClient&) = delete;

  bool CreateHead(NvLong function);
  void DirectToDest();
  bool SetItem(NvLong item, NvLong value);
  bool SetItem(NvLong item, const std::string& value);
  bool Write();
  bool More(void* reserved);
  NvLong GetCode(void* reserved);
  NvLong GetCount(void* reserved);
  std::string GetLastErrMsg(void* reserved);
  std::string GetItem(NvLong item);
  NvLong GetLong(NvLong item);
  double GetDouble(NvLong item);

 private:
  Impl* impl_;
};
