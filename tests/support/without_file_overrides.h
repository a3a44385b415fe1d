// Holds the calling thread to the permission bits of files and folders, as any user is. Root
// (and whoever else holds CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH) passes every such check, so
// a test of a refused folder would see nothing refused in a run as root. Only the calling
// thread loses the two capabilities, and threads it starts meanwhile; the scope's end gives
// them back. A folder the thread owns with its owner's bits cleared then refuses it as it
// refuses its owner.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quellora::testing {

class WithoutFileOverrides {
 public:
  WithoutFileOverrides() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct bound[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) bound[i] = saved_[i];
    bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    bound_ = ::syscall(SYS_capset, &header_, bound) == 0;
  }
  ~WithoutFileOverrides() {
    if (bound_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileOverrides(const WithoutFileOverrides&) = delete;
  WithoutFileOverrides& operator=(const WithoutFileOverrides&) = delete;

  // Whether the thread is held to the permission bits now.
  bool bound() const { return bound_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
  bool bound_ = false;
};

}  // namespace quellora::testing
