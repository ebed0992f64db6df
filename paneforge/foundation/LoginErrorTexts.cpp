/*
 * Finds the message for a login result code by walking a constant table from the top and comparing
 * the code as text. The language then picks one of the row's three columns, and a code without a
 * row gives an empty string. Nothing is changed after start, so calls share no mutable state.
 */
#include "LoginErrorTexts.h"

namespace {

// The code is a text because "error" and "-7" stand in the table beside the plain numbers.
struct LoginErrorRow {
    const char* code;
    const char* zhCn;
    const char* zhTw;
    const char* enUs;
};

// The codes have gaps (no "7", no "10"), so a row's position says nothing about its code. Some
// codes share one message on purpose of the table's layout: "1", "2" and "4" read the same. The
// first matching row wins.
const LoginErrorRow kRows[] = {
    {"0", "成功", "成功", "Success"},
    {"1", "用户名或密码错误", "用戶名或密碼錯誤", "Incorrect username or password"},
    {"2", "用户名或密码错误", "用戶名或密碼錯誤", "Incorrect username or password"},
    {"3", "账号被禁用", "賬號被禁用", "Account is disabled"},
    {"4", "用户名或密码错误", "用戶名或密碼錯誤", "Incorrect username or password"},
    {"5", "账号的密码被禁用", "賬號的密碼被禁用", "Account password is disabled"},
    {"6", "密码已过期", "密碼已過期", "Password has expired"},
    {"8", "应用服务正在停止", "應用服務正在停止", "Application Services is stopping"},
    {"9", "无效的验证码", "無效的驗證碼", "Invalid verification code"},
    {"11", "账号被锁定", "賬號被鎖定", "Account is locked"},
    {"12", "不允许的IP地址", "不允許的IP地址", "IP addresses are not allowed"},
    {"13", "非法浏览器登录", "非法瀏覽器登錄", "Illegal browser login"},
    {"14", "管理员不能登录", "管理員不能登錄", "Administrator can not login"},
    {"15", "短信验证码错误", "短信驗證碼錯誤", "SMS verification code error"},
    {"20", "证书已过期", "證書已過期", "The certificate has expired"},
    {"21", "证书已过期", "證書已過期", "The certificate has expired"},
    {"22", "证书错误", "證書錯誤", "Certificate Error"},
    {"23", "证书服务器错误", "證書服務器錯誤", "Certificate Server Error"},
    {"24", "证书与账号没有绑定", "證書與賬號沒有綁定", "Certificate account is not bound"},
    {"25", "域用户验证失败", "域用戶驗證失敗", "Domain user authentication fails"},
    {"26", "绑定信息不存在", "綁定信息不存在", "Binding information does not exist"},
    {"27", "没有IP对应的证书", "沒有IP對應的證書", "No corresponding IP certificate"},
    {"28", "没有CA", "沒有CA", "No CA"},
    {"29", "CA绑定不正确", "CA綁定不正確", "CA Binding is incorrect"},
    {"50", "表单正在升级", "表單正在升級", "Form is being upgraded"},
    {"51", "表单尚未升级", "表單尚未升級", "Form has not been upgraded"},
    {"error", "连接协同服务器失败", "連接協同服務器失敗", "OA server connection fails"},
    // Raised by the session library when the server's certificate is refused.
    {"-7", "服务器证书验证失败，无法确认服务器身份", "伺服器憑證驗證失敗，無法確認伺服器身分",
     "The server's certificate could not be verified: its identity is not confirmed"},
};

}  // namespace

std::string GetLoginErrorText(std::string code, std::string language) {
    for (const LoginErrorRow& row : kRows) {
        // Whole texts are compared, so "01" does not find the row "1".
        if (code != row.code) continue;
        if (language == "zh_tw") return row.zhTw;
        if (language == "en_us") return row.enUs;
        return row.zhCn;
    }
    return std::string();
}
