// Every line the daemon writes to the Android log, word for word, in one
// place. Field engineers and log parsers match on these texts, so they stay
// exactly as they are: spelling ("Modifyed", "tempture"), doubled words
// (" tavrin tavrin"), leading and trailing spaces and tabs included. Change
// one only on purpose, and the tests that pin it with it. They are macros so
// that the compiler still checks each format against its arguments.
#pragma once

// Sampling loop.
#define ZCAL_LOG_OPEN_FAILED " tavrin Open pointer device failed! %d\n"
#define ZCAL_LOG_CHIP_INFO_FAILED "tavrin read chip info fail\n"
#define ZCAL_LOG_NOT_KQB218T "tavrin current sensor is not kqb218t\n"
#define ZCAL_LOG_IS_KQB218T "tavrin current sensor is kqb218t\n"
#define ZCAL_LOG_RAW_DATA_FAILED " tavrin tavrin pointer failed to get raw data !\n"
#define ZCAL_LOG_TEMPERATURE_FAILED " tavrin tavrin pointer failed to get tempture !\n"
#define ZCAL_LOG_SET_DATA_FAILED " tavrin acc set data failed!\n"

// Calibration engine.
#define ZCAL_LOG_CALI_BANNER "tavrin ---ACC_CALI Modifyed on 20161222--\n"
#define ZCAL_LOG_ACC_RESTART "tavrin acc restart \n"

// AOZ start-up and file.
#define ZCAL_LOG_AOZ_BANNER "tavrin ---ACC_AOZ Modifyed in vask on 20151021---\n"
#define ZCAL_LOG_START_SENSOR "tavaoz StartSensor --- \n"
#define ZCAL_LOG_GET_LAYOUT_FAILED "tavaoz  GSENSOR_IOCTL_GET_LAYOUT  ioctl failed\n"
#define ZCAL_LOG_LAYOUT "tavaoz layout = %d \n"
#define ZCAL_LOG_SENSOR_LAYOUT_FAILED "tavaoz get sensor_layout failed\n"
#define ZCAL_LOG_LAYOUT_FAIL "tavaoz get layout fail\n"
#define ZCAL_LOG_DEFAULT_FACE_UP \
    "tavaoz pass default_face_up to AccCali.a --- default_face_up = %d\n"
#define ZCAL_LOG_FAIL_TO_OPEN "tavaoz %s: fail to open %s\n"
#define ZCAL_LOG_DATA_NUMBER "tavaoz %s: data number <=0 \n"
#define ZCAL_LOG_LOAD_SUCCEEDED "tavaoz StartSensor read aoz from aoz file succeed--- \n"
#define ZCAL_LOG_LOADED_VALUES "tavaoz StartSensor aoz T = %f\t AOZ_low = %d\t AOZ_high = %d\t\n"
#define ZCAL_LOG_NO_MATCH "tavaoz StartSensor can not match with saved para, delete saved file\n"
#define ZCAL_LOG_START_CANNOT_OPERATE "tavaoz StartSensor can not operate register\n"
#define ZCAL_LOG_LOAD_FAILED "tavaoz StartSensor read aoz from file failed!!! \n"

// AOZ programming.
#define ZCAL_LOG_HANDLE_ENTER "tavaoz AccAozHandle go into AccAozHandle\n"
#define ZCAL_LOG_HANDLE_TEMPERATURE "tavaoz AccAozHandle temperature = %f > 50 or < 0\n"
#define ZCAL_LOG_HANDLE_FARTHER \
    "tavaoz AccAozHandle AbsValue(tmpr-25) >= AbsValue(preTmpr-25) tmpr = %f preTmpr =  %f\n"
#define ZCAL_LOG_HANDLE_WRITE "tavaoz AccAozHandle write aoz with offset = %f temperature = %f\n"
#define ZCAL_LOG_HANDLE_LAYOUT_UNKNOWN "tavaoz AccAozHandle layout = %d unknown, aoz not written\n"
#define ZCAL_LOG_SENSOR_DIR "tavaoz sensor_dir = %d sensor_layout= %d \n"
#define ZCAL_LOG_HANDLE_CANNOT_OPERATE "tavaoz AccAozHandle can not operate register\n"
#define ZCAL_LOG_SAVE_STEP_FAILED "tavaoz %s: fail to %s %s\n"
#define ZCAL_LOG_SAVED "tavaoz SaveAOZData tmpr = %f\t AOZ_low = %f\t AOZ_high = %f\t\n"

// AOZ register access.
#define ZCAL_LOG_ACCESS_FAILED "tavaoz Write reg 0x0E fail result : %d\n"
#define ZCAL_LOG_READ_REG23_FAILED "tavaoz Read reg23 fail: %d\n"
#define ZCAL_LOG_READ_REG24_FAILED "tavaoz Read reg24 fail: %d\n"
#define ZCAL_LOG_READ_REG25_FAILED "tavaoz Read reg25 fail: %d\n"
#define ZCAL_LOG_READ_REG26_FAILED "tavaoz Read reg26 fail: %d\n"
#define ZCAL_LOG_READ_AOZ "tavaoz ReadAOZReg AOZ_initial = %d\t AGZ_value = %d\t\n"
#define ZCAL_LOG_LOW_HIGH "tavaoz GetAOZLowHigh AOZ_low = %d <-> 0x%0x AOZ_high = %d <-> 0x%0x\n"
#define ZCAL_LOG_WRITE_REG23_FAILED "tavaoz Write reg23 fail result: %d\n"
#define ZCAL_LOG_WRITE_REG24_FAILED "tavaoz Write reg24 fail result: %d\n"
#define ZCAL_LOG_ROLLED_BACK "tavaoz WriteAOZReg roll back reg23 = 0x%x\n"
#define ZCAL_LOG_ROLLBACK_FAILED "tavaoz WriteAOZReg roll back reg23 fail result: %d\n"
#define ZCAL_LOG_WROTE_AOZ "tavaoz WriteAOZReg reg23 = 0x%x\t reg24 = 0x%x\t\n"
