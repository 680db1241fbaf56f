@ECHO OFF
REM nightly.bat: packs every data file of the board, with the board down.
REM Each job is checked first by kestrum-check with the same options, then
REM packed. It ends with 0 when every job went through, with 75 at a job
REM that must wait (try again later), and with the job's own code at the
REM first job that needs a person. The jobs and options are the board's
REM choice: edit the CALL lines.
SET DATA=C:\BBS\
CALL :JOB U D:90
IF ERRORLEVEL 1 GOTO END
CALL :JOB M K D:30
IF ERRORLEVEL 1 GOTO END
CALL :JOB F
IF ERRORLEVEL 1 GOTO END
CALL :JOB B
IF ERRORLEVEL 1 GOTO END
CALL :JOB D
:END
EXIT /B %ERRORLEVEL%

:JOB
kestrum-check P%DATA% %*
IF ERRORLEVEL 1 GOTO CHECKED
kestrum P%DATA% %*
:CHECKED
IF ERRORLEVEL 76 GOTO LOOK
IF ERRORLEVEL 75 GOTO LATER
IF ERRORLEVEL 1 GOTO LOOK
EXIT /B 0
:LATER
ECHO kestrum %*: try again later (exit code 75)
EXIT /B 75
:LOOK
ECHO kestrum %*: stopped with exit code %ERRORLEVEL%: look before the board runs the next pack
EXIT /B %ERRORLEVEL%
