// kr_program, kr_program2 and kr_program3: one programming core; the entries differ only in the
// sources a caller may name (a JIT module, production tasks, or both).
#include "operations/program.h"
#include "frame/session.h"

#include "frame/export.h"

korrin::program_request korrin::base_request(const char* hex_file, int add_adjusters, int use_fill,
                                             int fill_value, int options,
                                             kr_progress_callback progress, intptr_t user) {
    korrin::program_request request;
    request.hex_file = hex_file;
    request.add_adjusters = add_adjusters;
    request.use_fill = use_fill;
    request.fill_value = static_cast<uint8_t>(fill_value);
    request.options = options;
    request.progress = progress;
    request.user = user;
    return request;
}

extern "C" kr_status_record* kr_program(const char* hex_file, int add_adjusters, int use_fill,
                                        int fill_value, int /*reserved*/, const char* jit_module,
                                        const char* jit_arguments, int jit_timeout,
                                        int /*finish_option*/, int options,
                                        kr_progress_callback progress, intptr_t user) {
    korrin::session& s = korrin::library_session();
    korrin::program_request request = korrin::base_request(hex_file, add_adjusters, use_fill,
                                                           fill_value, options, progress, user);
    request.jit_module = jit_module;
    request.jit_arguments = jit_arguments;
    request.jit_timeout = jit_timeout;
    return korrin::program_image(s, request);
}
KR_EXPORT_ALIAS(kr_program)

extern "C" kr_status_record* kr_program2(const char* hex_file, int add_adjusters, int use_fill,
                                         int fill_value, int /*reserved*/, int task_count,
                                         const kr_production_task* tasks, int /*finish_option*/,
                                         int options, kr_progress_callback progress,
                                         intptr_t user) {
    korrin::session& s = korrin::library_session();
    korrin::program_request request = korrin::base_request(hex_file, add_adjusters, use_fill,
                                                           fill_value, options, progress, user);
    request.task_count = task_count;
    request.tasks = tasks;
    return korrin::program_image(s, request);
}
KR_EXPORT_ALIAS(kr_program2)

extern "C" kr_status_record* kr_program3(const char* hex_file, int add_adjusters, int use_fill,
                                         int fill_value, int /*reserved*/, int task_count,
                                         const kr_production_task* tasks, const char* jit_module,
                                         const char* jit_arguments, int jit_timeout,
                                         int /*finish_option*/, int options,
                                         kr_progress_callback progress, intptr_t user) {
    korrin::session& s = korrin::library_session();
    korrin::program_request request = korrin::base_request(hex_file, add_adjusters, use_fill,
                                                           fill_value, options, progress, user);
    request.task_count = task_count;
    request.tasks = tasks;
    request.jit_module = jit_module;
    request.jit_arguments = jit_arguments;
    request.jit_timeout = jit_timeout;
    return korrin::program_image(s, request);
}
KR_EXPORT_ALIAS(kr_program3)
