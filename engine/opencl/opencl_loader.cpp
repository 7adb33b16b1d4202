// The OpenCL entry points the back end calls, each forwarded to the ICD loader
// (libOpenCL.so.1) opened at its first call rather than linked: the program and
// pervanex-boinc then start, and test on the processor, on a machine with no OpenCL
// installed. There each call fails as the loader fails without a platform: no platform
// is listed and nothing is created.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <dlfcn.h>

namespace {

// What the loader answers when it finds no platform (cl_ext.h's CL_PLATFORM_NOT_FOUND_KHR).
constexpr cl_int kNoPlatform = -1001;

// The loader, opened once; null where it is not installed. Read-only once made.
void* Loader() {
  // A function's static is initialised at the first call and, since C++11, by one thread while
  // others wait, so the library is opened at most once. A null from dlopen is remembered too: a
  // library installed later is found only after a restart. The handle is not closed again, so the
  // entry points taken from it stay valid for the life of the process.
  static void* const handle = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The loader's own entry point of that name and type, or null.
template <typename Fn>
Fn Entry(const char* name) {
  // A null Fn has one meaning for the callers, whether the library is absent or it lacks the
  // symbol. Looking the name up in the loader's own handle matters, because the functions below
  // carry the same names: a lookup through the whole program could find the forwarder itself,
  // which would then call itself without end.
  void* const loader = Loader();
  return loader == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(loader, name));
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id * platforms, cl_uint * num_platforms) {
  // The pattern of every forwarder here: decltype takes the pointer type from the header's
  // declaration, so the call cannot drift from the signature, and the string must be spelt as the
  // function, since no compiler checks it. The static keeps the lookup to the first call.
  static const auto forward = Entry<decltype(&clGetPlatformIDs)>("clGetPlatformIDs");
  if (forward == nullptr) {
    // A caller that looks at the count rather than the return code still sees that there is
    // nothing to enumerate. OpenCL lets num_platforms be null, hence the test.
    if (num_platforms != nullptr) *num_platforms = 0;
    return kNoPlatform;
  }
  return forward(num_entries, platforms, num_platforms);
}

CL_API_ENTRY cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name, size_t param_value_size, void * param_value, size_t * param_value_size_ret) {
  static const auto forward = Entry<decltype(&clGetPlatformInfo)>("clGetPlatformInfo");
  // No platform can have been listed without the library, so whatever handle arrives here cannot
  // be a valid one. The output arguments are left untouched, and a caller must test the code
  // before it reads them.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(platform, param_name, param_value_size, param_value, param_value_size_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries, cl_device_id * devices, cl_uint * num_devices) {
  static const auto forward = Entry<decltype(&clGetDeviceIDs)>("clGetDeviceIDs");
  // The count is not cleared here, unlike in clGetPlatformIDs: num_devices keeps whatever the
  // caller put there.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(platform, device_type, num_entries, devices, num_devices);
}

CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size, void * param_value, size_t * param_value_size_ret) {
  static const auto forward = Entry<decltype(&clGetDeviceInfo)>("clGetDeviceInfo");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(device, param_name, param_value_size, param_value, param_value_size_ret);
}

CL_API_ENTRY cl_context CL_API_CALL clCreateContext(const cl_context_properties * properties, cl_uint num_devices, const cl_device_id * devices, void (CL_CALLBACK * pfn_notify)(const char * errinfo, const void * private_info, size_t cb, void * user_data), void * user_data, cl_int * errcode_ret) {
  static const auto forward = Entry<decltype(&clCreateContext)>("clCreateContext");
  if (forward == nullptr) {
    // The creating functions return a handle and give their error through errcode_ret, which may
    // be null. Both are answered: the null handle for a caller that tests the object, the code for
    // one that tests the error.
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_PLATFORM;
    return nullptr;
  }
  return forward(properties, num_devices, devices, pfn_notify, user_data, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseContext(cl_context context) {
  static const auto forward = Entry<decltype(&clReleaseContext)>("clReleaseContext");
  // Without the library clCreateContext gives null, so there is nothing to free and the answer is
  // just an error code.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(context);
}

CL_API_ENTRY cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device, cl_command_queue_properties properties, cl_int * errcode_ret) {
  // The call that takes plain property bits, which fits the OpenCL 1.2 target set at the top of
  // the file. Properties of 0 ask for a queue that runs its commands in order.
  static const auto forward = Entry<decltype(&clCreateCommandQueue)>("clCreateCommandQueue");
  if (forward == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_PLATFORM;
    return nullptr;
  }
  return forward(context, device, properties, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue) {
  static const auto forward = Entry<decltype(&clReleaseCommandQueue)>("clReleaseCommandQueue");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue);
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void * host_ptr, cl_int * errcode_ret) {
  static const auto forward = Entry<decltype(&clCreateBuffer)>("clCreateBuffer");
  if (forward == nullptr) {
    // The code is a platform error and not a memory error, so that a missing library is not
    // mistaken for a device that is full.
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_PLATFORM;
    return nullptr;
  }
  return forward(context, flags, size, host_ptr, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj) {
  static const auto forward = Entry<decltype(&clReleaseMemObject)>("clReleaseMemObject");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(memobj);
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count, const char ** strings, const size_t * lengths, cl_int * errcode_ret) {
  static const auto forward = Entry<decltype(&clCreateProgramWithSource)>("clCreateProgramWithSource");
  if (forward == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_PLATFORM;
    return nullptr;
  }
  return forward(context, count, strings, lengths, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id * device_list, const char * options, void (CL_CALLBACK * pfn_notify)(cl_program program, void * user_data), void * user_data) {
  static const auto forward = Entry<decltype(&clBuildProgram)>("clBuildProgram");
  // pfn_notify is not called on this path: a caller that waits for the callback must test the
  // return code first.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(program, num_devices, device_list, options, pfn_notify, user_data);
}

CL_API_ENTRY cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info param_name, size_t param_value_size, void * param_value, size_t * param_value_size_ret) {
  static const auto forward = Entry<decltype(&clGetProgramBuildInfo)>("clGetProgramBuildInfo");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(program, device, param_name, param_value_size, param_value, param_value_size_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseProgram(cl_program program) {
  static const auto forward = Entry<decltype(&clReleaseProgram)>("clReleaseProgram");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(program);
}

CL_API_ENTRY cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char * kernel_name, cl_int * errcode_ret) {
  static const auto forward = Entry<decltype(&clCreateKernel)>("clCreateKernel");
  // A null kernel comes with a code, as ClPlan::Build expects: it tests the code after each kernel
  // and reports the kernel's name.
  if (forward == nullptr) {
    if (errcode_ret != nullptr) *errcode_ret = CL_INVALID_PLATFORM;
    return nullptr;
  }
  return forward(program, kernel_name, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  static const auto forward = Entry<decltype(&clReleaseKernel)>("clReleaseKernel");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(kernel);
}

CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void * arg_value) {
  // The size and the pointer go through as given. A null arg_value with a size is how a local
  // buffer is asked for, so null must not be treated as an error here.
  static const auto forward = Entry<decltype(&clSetKernelArg)>("clSetKernelArg");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(kernel, arg_index, arg_size, arg_value);
}

CL_API_ENTRY cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name, size_t param_value_size, void * param_value, size_t * param_value_size_ret) {
  static const auto forward = Entry<decltype(&clGetKernelWorkGroupInfo)>("clGetKernelWorkGroupInfo");
  // param_value stays unwritten on this path. ClPlan::Build relies on a failed query leaving its
  // zero in place, which it then raises to a group size of 1.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(kernel, device, param_name, param_value_size, param_value, param_value_size_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue command_queue) {
  static const auto forward = Entry<decltype(&clFinish)>("clFinish");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, size_t offset, size_t size, void * ptr, cl_uint num_events_in_wait_list, const cl_event * event_wait_list, cl_event * event) {
  static const auto forward = Entry<decltype(&clEnqueueReadBuffer)>("clEnqueueReadBuffer");
  // Nothing is written to ptr and no event is made, even for a blocking read: the host memory is
  // valid only after CL_SUCCESS.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset, size_t size, const void * ptr, cl_uint num_events_in_wait_list, const cl_event * event_wait_list, cl_event * event) {
  static const auto forward = Entry<decltype(&clEnqueueWriteBuffer)>("clEnqueueWriteBuffer");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, size_t src_offset, size_t dst_offset, size_t size, cl_uint num_events_in_wait_list, const cl_event * event_wait_list, cl_event * event) {
  static const auto forward = Entry<decltype(&clEnqueueCopyBuffer)>("clEnqueueCopyBuffer");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue, src_buffer, dst_buffer, src_offset, dst_offset, size, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueFillBuffer(cl_command_queue command_queue, cl_mem buffer, const void * pattern, size_t pattern_size, size_t offset, size_t size, cl_uint num_events_in_wait_list, const cl_event * event_wait_list, cl_event * event) {
  // This entry point came with OpenCL 1.2. An older library may open and serve the other calls yet
  // lack this symbol, and then the fills alone fail, with this code.
  static const auto forward = Entry<decltype(&clEnqueueFillBuffer)>("clEnqueueFillBuffer");
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue, buffer, pattern, pattern_size, offset, size, num_events_in_wait_list, event_wait_list, event);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim, const size_t * global_work_offset, const size_t * global_work_size, const size_t * local_work_size, cl_uint num_events_in_wait_list, const cl_event * event_wait_list, cl_event * event) {
  static const auto forward = Entry<decltype(&clEnqueueNDRangeKernel)>("clEnqueueNDRangeKernel");
  // Nothing is queued here, so a later clFinish has nothing to wait for on behalf of this launch.
  if (forward == nullptr) return CL_INVALID_PLATFORM;
  return forward(command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size, num_events_in_wait_list, event_wait_list, event);
}

}  // extern "C"
