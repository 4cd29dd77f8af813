@echo off
rem Removes the OvixBridge extension from every Zeziru Designer install, for
rem when a failed extension load keeps Zeziru from starting.
powershell -NoProfile -ExecutionPolicy Bypass -File "%~dp0Install-OvixBridge.ps1" -Source "%~dp0OvixBridge" -Remove
pause
