#pragma once
// A service installed for one test in the running Windows' service manager (Wine's, under the tests): the
// do-nothing program built beside the tests, under the name the test gives. Started, stopped and removed
// again by the test; whatever happens, the destructor stops and removes it.

#include <string>

#include <windows.h>

class TestService {
public:
    // Installs the service; isInstalled() says whether that worked and error() why not.
    TestService(const std::wstring &name, const std::wstring &programPath)
    {
        m_manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_manager) {
            m_error = GetLastError();
            return;
        }
        const std::wstring command = L"\"" + programPath + L"\"";
        m_service = CreateServiceW(m_manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                   command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!m_service)
            m_error = GetLastError();
    }
    ~TestService()
    {
        if (m_service) {
            stop();
            DeleteService(m_service);
            CloseServiceHandle(m_service);
        }
        if (m_manager)
            CloseServiceHandle(m_manager);
    }
    TestService(const TestService &) = delete;
    TestService &operator=(const TestService &) = delete;

    bool isInstalled() const { return m_service != nullptr; }
    DWORD error() const { return m_error; }

    // Starts the service and waits until it says it runs.
    bool start() { return StartServiceW(m_service, 0, nullptr) && waitFor(SERVICE_RUNNING); }
    // Tells a running service to stop and waits until it has.
    bool stop()
    {
        SERVICE_STATUS status = {};
        if (!QueryServiceStatus(m_service, &status))
            return false;
        if (status.dwCurrentState == SERVICE_STOPPED)
            return true;
        return ControlService(m_service, SERVICE_CONTROL_STOP, &status) && waitFor(SERVICE_STOPPED);
    }

private:
    bool waitFor(DWORD state)
    {
        for (int i = 0; i < 300; ++i) {
            SERVICE_STATUS status = {};
            if (!QueryServiceStatus(m_service, &status))
                return false;
            if (status.dwCurrentState == state)
                return true;
            Sleep(100);
        }
        return false;
    }

    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
    DWORD m_error = 0;
};
