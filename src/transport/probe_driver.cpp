#include "transport/probe_driver.h"

#include "log/log.h"
#include "platform/dynamic_library.h"

namespace korrin {

namespace {

constexpr library_loader system_loader = {library_load, library_symbol, library_unload};

const library_loader& loader_of(const probe_driver& driver) {
    return driver.loader ? *driver.loader : system_loader;
}

template <typename F> void find(const probe_driver& driver, F*& entry, const char* name) {
    entry = reinterpret_cast<F*>(loader_of(driver).symbol(driver.library, name));
}

// The entry points after USBDriver_Version, in the order they are checked, with the text that
// names the first one missing.
struct entry_check {
    bool (*present)(const probe_driver&);
    const char* missing_text;
};

template <auto member> bool has(const probe_driver& driver) {
    return driver.*member != nullptr;
}

constexpr entry_check entry_checks[] = {
    {has<&probe_driver::init>, "Failed to find USBDriver_Init function"},
    {has<&probe_driver::deinit>, "Failed to find USBDriver_DeInit function"},
    {has<&probe_driver::path_for_product_id>,
     "Failed to find USBDriver_GetDevicePathforPID function"},
    {has<&probe_driver::path_for_serial_number>,
     "Failed to find USBDriver_GetDevicePathforSerialNumber function"},
    {has<&probe_driver::open>, "Failed to find USBDriver_Open function"},
    {has<&probe_driver::close>, "Failed to find USBDriver_Close function"},
    {has<&probe_driver::send>, "Failed to find USBDriver_Send function"},
    {has<&probe_driver::recv>, "Failed to find USBDriver_Recv function"},
    {has<&probe_driver::to_wide>, "Failed to find USBDriver_Utility_ToWide function"},
    {has<&probe_driver::last_error>, "Failed to find USBDriver_GetLastErrorA"},
};

void forget_entry_points(probe_driver& driver) {
    probe_driver forgotten;
    forgotten.loader = driver.loader;
    forgotten.library = driver.library;
    driver = forgotten;
}

} // namespace

void set_probe_library_loader(probe_driver& driver, const library_loader* loader) {
    driver.loader = loader;
}

int load_probe_driver(probe_driver& driver, error_text& error) {
    unload_probe_driver(driver);
    driver.library = loader_of(driver).load(probe_driver_file_name);
    if (!driver.library) {
        // USBDriver.dll on Windows; elsewhere the name the system gives the same library.
        set_error_text(error, "Failed to load %s", probe_driver_file_name);
        log_printf("Failed to load %s\n", probe_driver_file_name);
        return 0;
    }
    find(driver, driver.version, "USBDriver_Version");
    if (!driver.version) {
        set_error_text(error, "Failed to find USBDriver_Version function");
        return 0;
    }
    uint8_t major = 0, minor = 0;
    driver.version(&major, &minor);
    if (major != 1) {
        set_error_text(error, "usbdriver.dll version %d.%d is unsupported", major, minor);
        log_printf("usbdriver.dll version %d.%d is unsupported\n", major, minor);
        forget_entry_points(driver);
        return 0;
    }
    find(driver, driver.init, "USBDriver_Init");
    find(driver, driver.deinit, "USBDriver_DeInit");
    find(driver, driver.path_for_product_id, "USBDriver_GetDevicePathforPID");
    find(driver, driver.path_for_serial_number, "USBDriver_GetDevicePathforSerialNumber");
    find(driver, driver.to_wide, "USBDriver_Utility_ToWide");
    find(driver, driver.open, "USBDriver_Open");
    find(driver, driver.close, "USBDriver_Close");
    find(driver, driver.send, "USBDriver_Send");
    find(driver, driver.recv, "USBDriver_Recv");
    find(driver, driver.last_error, "USBDriver_GetLastErrorA");
    for (const entry_check& check : entry_checks) {
        if (!check.present(driver)) {
            set_error_text(error, "%s", check.missing_text);
            forget_entry_points(driver);
            return 0;
        }
    }
    log_printf("All usbdriver.dll functions found\n");
    return 1;
}

int unload_probe_driver(probe_driver& driver) {
    void* library = driver.library;
    const library_loader& loader = loader_of(driver);
    probe_driver forgotten;
    forgotten.loader = driver.loader;
    driver = forgotten;
    if (!library)
        return 0;
    loader.unload(library);
    return 1;
}

bool probe_driver_ready(const probe_driver& driver) {
    return driver.version && driver.init && driver.deinit && driver.path_for_product_id &&
           driver.path_for_serial_number && driver.to_wide && driver.open && driver.close &&
           driver.send && driver.recv && driver.last_error;
}

const char* probe_driver_error(const probe_driver& driver) {
    const char* text = driver.last_error ? driver.last_error() : nullptr;
    return text ? text : "";
}

} // namespace korrin
