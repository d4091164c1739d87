#pragma once
// A service installed for one test in the running Windows' service manager (Wine's, under the tests): the
// do-nothing program built beside the tests, under the name the test gives. Started, stopped and removed
// again by the test; whatever happens, the destructor stops and removes it. A service of that name that is
// there already runs the test's program for the test and gets its own program back afterwards.

#include <string>
#include <vector>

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
        if (m_service || GetLastError() != ERROR_SERVICE_EXISTS) {
            if (!m_service)
                m_error = GetLastError();
            return;
        }
        // A service of that name is there already (Wine has its own stand-in for Windows Update): it runs
        // this program for the test, and gets its own back afterwards.
        m_service = OpenServiceW(m_manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (!m_service || !stop() || !savePath()
            || !ChangeServiceConfigW(m_service, SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            m_error = GetLastError();
            if (m_service)
                CloseServiceHandle(m_service);
            m_service = nullptr;
            return;
        }
        m_adopted = true;
    }
    ~TestService()
    {
        if (m_service) {
            stop();
            if (m_adopted)
                ChangeServiceConfigW(m_service, m_savedType, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     m_savedPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            else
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
    // The program and type of a service that was there before the test.
    bool savePath()
    {
        DWORD needed = 0;
        QueryServiceConfigW(m_service, nullptr, 0, &needed);
        if (needed == 0)
            return false;
        std::vector<BYTE> buffer(needed);
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
        if (!QueryServiceConfigW(m_service, config, needed, &needed) || !config->lpBinaryPathName)
            return false;
        m_savedPath = config->lpBinaryPathName;
        m_savedType = config->dwServiceType;
        return true;
    }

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
    bool m_adopted = false;
    std::wstring m_savedPath;
    DWORD m_savedType = SERVICE_WIN32_OWN_PROCESS;
};
