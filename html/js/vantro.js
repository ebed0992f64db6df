// Shared by every page: the bridge to the client, label tables, small DOM helpers.
// A page sets Vantro.entry to its window's entry function before calling.
(function () {
  'use strict';
  var V = {};
  window.Vantro = V;
  V.entry = 'JSCallAsFunction';
  var handlers = {};

  // One page-to-client call; undefined when the client has not bound the entry.
  V.call = function () {
    var fn = window[V.entry];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn.apply(window, arguments);
    } catch (e) {
      V.log('call failed: ' + arguments[0] + ': ' + e);
      return undefined;
    }
  };
  V.text = function (v) { return v === undefined || v === null ? '' : String(v); };

  // Client-to-page functions this page answers.
  V.on = function (name, fn) { handlers[name] = fn; };

  // The client runs D('Name'): the text waits in the client under that name.
  function dispatch(name) {
    name = V.text(name);
    var fn = handlers[name];
    var text = V.text(V.call('getRet', name));
    if (typeof fn === 'function') {
      try { fn(text); } catch (e) { V.log(name + ': ' + e); }
    }
  }
  V.dispatch = dispatch;
  window.JYCCALL = dispatch;
  window.JYCALL = dispatch;
  window.CallJsLogin = dispatch;

  V.json = function (text) {
    if (typeof text !== 'string' || text === '') return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  };
  // The "MSG" member of a client text, as a list.
  V.msg = function (text) {
    var o = typeof text === 'string' ? V.json(text) : text;
    if (!o || o.MSG === undefined || o.MSG === null) return [];
    return Array.isArray(o.MSG) ? o.MSG : [o.MSG];
  };
  V.log = function (s) { if (window.console) console.log('[vantro] ' + s); };

  V.$ = function (id) { return document.getElementById(id); };
  V.el = function (tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  };
  V.clear = function (e) { while (e && e.firstChild) e.removeChild(e.firstChild); };
  V.show = function (e, on) { if (e) e.classList.toggle('hidden', !on); };

  // A local file shown in the page: only absolute paths (or file addresses
  // of one, as the client keeps group photos) become file addresses.
  V.fileUrl = function (path) {
    path = V.text(path);
    if (path.indexOf('file:///') === 0) path = path.slice(7);
    if (path.charAt(0) !== '/') return '';
    return 'file://' + path.split('/').map(encodeURIComponent).join('/');
  };
  V.photo = function (img, path, name) {
    var url = V.fileUrl(path);
    img.alt = V.text(name).slice(0, 1);
    if (url) {
      img.src = url;
      img.onerror = function () { img.removeAttribute('src'); img.className += ' nophoto'; };
    } else {
      img.className += ' nophoto';
    }
    return img;
  };
  V.avatar = function (path, name) {
    var box = V.el('span', 'avatar', V.text(name).slice(0, 1));
    var url = V.fileUrl(path);
    if (url) {
      var img = V.el('img');
      img.src = url;
      img.onerror = function () { if (img.parentNode) img.parentNode.removeChild(img); };
      box.appendChild(img);
    }
    return box;
  };

  // ---- labels: one line a key, [zh_cn, en_us, zh_tw]. Each window's own
  // labels stand in its block.
  V.labels = { zh_cn: {}, en_us: {}, zh_tw: {} };
  // A key given twice with other texts would change another window's label:
  // the page check fails on what lands here.
  V.labelClashes = [];
  V.addLabels = function (texts) {
    Object.keys(texts).forEach(function (k) {
      if (V.labels.zh_cn[k] !== undefined &&
          (V.labels.zh_cn[k] !== texts[k][0] || V.labels.en_us[k] !== texts[k][1] ||
           V.labels.zh_tw[k] !== texts[k][2])) V.labelClashes.push(k);
      V.labels.zh_cn[k] = texts[k][0];
      V.labels.en_us[k] = texts[k][1];
      V.labels.zh_tw[k] = texts[k][2];
    });
  };
  // Shared; login, main panel, chat, history, popup, card and settings.
  V.addLabels({
    login: ['登录', 'Log in', '登入'],
    username: ['用户名', 'User name', '使用者名稱'],
    password: ['密码', 'Password', '密碼'],
    server: ['服务器', 'Server', '伺服器'],
    port: ['端口', 'Port', '連接埠'],
    remember: ['记住密码', 'Remember password', '記住密碼'],
    autologin: ['自动登录', 'Log in automatically', '自動登入'],
    test: ['测试连接', 'Test connection', '測試連線'],
    testing: ['正在测试…', 'Testing…', '正在測試…'],
    test_ok: ['服务器可以连接', 'The server answers', '伺服器可以連線'],
    test_fail: ['服务器无法连接', 'The server cannot be reached', '伺服器無法連線'],
    logging_in: ['正在登录…', 'Logging in…', '正在登入…'],
    trying: ['正在连接', 'Connecting to', '正在連線'],
    sms_code: ['短信验证码', 'SMS code', '簡訊驗證碼'],
    sms_send: ['获取验证码', 'Send code', '取得驗證碼'],
    sms_sent: ['验证码已发送', 'Code sent', '驗證碼已傳送'],
    settings: ['设置', 'Settings', '設定'],
    back: ['返回', 'Back', '返回'],
    delete_user: ['删除', 'Remove', '刪除'],
    already: ['该用户已在本机登录', 'This user is already logged in on this computer', '該使用者已在本機登入'],
    login_failed: ['登录失败，错误码：', 'Login failed, code ', '登入失敗，錯誤碼：'],
    wrong_password: ['用户名或密码错误', 'Wrong user name or password', '使用者名稱或密碼錯誤'],
    unreachable: ['无法连接服务器', 'No server could be reached', '無法連線伺服器'],
    locked: ['账号已锁定', 'The account is locked', '帳號已鎖定'],
    unknown_error: ['登录出错', 'Login error', '登入錯誤'],
    need_name: ['请输入用户名和密码', 'Enter a user name and a password', '請輸入使用者名稱和密碼'],
    language: ['语言', 'Language', '語言'],
    online: ['在线', 'Online', '線上'],
    away: ['离开', 'Away', '離開'],
    busy: ['忙碌', 'Busy', '忙碌'],
    dnd: ['请勿打扰', 'Do not disturb', '請勿打擾'],
    offline: ['离线', 'Offline', '離線'],
    status: ['状态', 'Status', '狀態'],
    recent: ['消息', 'Messages', '訊息'],
    org: ['组织', 'Organisation', '組織'],
    search: ['搜索', 'Search', '搜尋'],
    no_result: ['没有结果', 'No results', '沒有結果'],
    im: ['聊天', 'Chats', '聊天'],
    norviktype1: ['待办', 'To do', '待辦'],
    norviktype2: ['提醒', 'Reminders', '提醒'],
    norviktype3: ['公文', 'Documents', '公文'],
    norviktype4: ['邮件与公告', 'Mail & notices', '郵件與公告'],
    all: ['全部', 'All', '全部'],
    pin: ['置顶', 'Pin', '置頂'],
    unpin: ['取消置顶', 'Unpin', '取消置頂'],
    remove: ['删除', 'Remove', '刪除'],
    ignore: ['忽略', 'Ignore', '忽略'],
    ignore_all: ['全部忽略', 'Ignore all', '全部忽略'],
    exit: ['退出', 'Exit', '結束'],
    minimize: ['最小化', 'Minimise', '最小化'],
    about: ['关于', 'About', '關於'],
    loading: ['加载中…', 'Loading…', '載入中…'],
    wait: ['正在更新组织…', 'Updating the organisation…', '正在更新組織…'],
    link_lost: ['网络已断开，正在重连…', 'Connection lost, reconnecting…', '網路已斷開，正在重新連線…'],
    send: ['发送', 'Send', '傳送'],
    history: ['历史消息', 'History', '歷史訊息'],
    picture: ['图片', 'Picture', '圖片'],
    file: ['文件', 'File', '檔案'],
    accept: ['接收', 'Accept', '接收'],
    refuse: ['拒绝', 'Refuse', '拒絕'],
    resend: ['重发', 'Send again', '重新傳送'],
    sending: ['发送中', 'Sending', '傳送中'],
    failed: ['发送失败', 'Not sent', '傳送失敗'],
    read: ['已送达', 'Delivered', '已送達'],
    members: ['群成员', 'Members', '群成員'],
    close: ['关闭', 'Close', '關閉'],
    type_here: ['输入消息…', 'Type a message…', '輸入訊息…'],
    enter_send: ['按 Enter 发送', 'Enter sends', '按 Enter 傳送'],
    ctrl_send: ['按 Ctrl+Enter 发送', 'Ctrl+Enter sends', '按 Ctrl+Enter 傳送'],
    uploading: ['上传中', 'Uploading', '上傳中'],
    downloading: ['下载中', 'Downloading', '下載中'],
    done: ['完成', 'Done', '完成'],
    file_failed: ['传输失败', 'Transfer failed', '傳輸失敗'],
    cancelled: ['已取消', 'Cancelled', '已取消'],
    accepted: ['对方已接收', 'Accepted', '對方已接收'],
    refused: ['对方已拒绝', 'Refused', '對方已拒絕'],
    keyword: ['关键字', 'Keyword', '關鍵字'],
    first: ['首页', 'First', '第一頁'],
    prev: ['上一页', 'Previous', '上一頁'],
    next: ['下一页', 'Next', '下一頁'],
    last: ['末页', 'Last', '最後一頁'],
    pages: ['页', 'pages', '頁'],
    no_msg: ['没有消息', 'No messages', '沒有訊息'],
    ok: ['确定', 'OK', '確定'],
    cancel: ['取消', 'Cancel', '取消'],
    exit_app: ['退出程序', 'Exit the program', '結束程式'],
    min_tray: ['最小化到托盘', 'Minimise to the tray', '最小化到系統匣'],
    min_app: ['最小化', 'Minimise', '最小化'],
    dont_ask: ['不再提示', 'Do not ask again', '不再提示'],
    new_msg: ['新消息', 'New messages', '新訊息'],
    pin_box: ['固定', 'Keep open', '固定'],
    general: ['常规', 'General', '一般'],
    chat: ['聊天', 'Chat', '聊天'],
    msg_keep: ['OA消息保存天数', 'Keep OA messages (days)', 'OA訊息儲存天數'],
    autostart: ['开机自动启动', 'Start with the desktop', '開機自動啟動'],
    keep_top: ['主面板总在最前', 'Main panel always on top', '主面板永遠在最上層'],
    close_type: ['关闭主面板时', 'Closing the main panel', '關閉主面板時'],
    audio: ['消息提示音', 'Message sound', '訊息提示音'],
    save_path: ['文件保存位置', 'Save files in', '檔案儲存位置'],
    choose: ['选择…', 'Choose…', '選擇…'],
    clear_cache: ['清除图片缓存', 'Clear picture cache', '清除圖片快取'],
    cleared: ['已清除', 'Cleared', '已清除'],
    save: ['保存', 'Save', '儲存'],
    department: ['部门', 'Department', '部門'],
    position: ['职务', 'Position', '職務'],
    phone: ['电话', 'Phone', '電話'],
    mobile: ['手机', 'Mobile', '手機'],
    mail: ['邮箱', 'Mail', '電子郵件'],
    unit: ['单位', 'Unit', '單位'],
    sign: ['签名', 'Mood', '簽名'],
    chat_btn: ['发消息', 'Message', '傳送訊息'],
    system_msg: ['系统消息', 'System message', '系統訊息'],
    group_chat_on: ['群聊功能已开启', 'Group chats are on', '群聊功能已開啟'],
    group_chat_off: ['群聊功能已关闭', 'Group chats are off', '群聊功能已關閉'],
    group_added: ['您已加入该群', 'You were added to the group', '您已加入該群組'],
    group_added_by: ['邀请您加入了该群', 'added you to the group', '邀請您加入了該群組'],
    group_removed_me: ['您已被移出该群', 'You were removed from the group', '您已被移出該群組'],
    group_removed: ['被移出该群：', 'Removed from the group: ', '被移出該群組：'],
    group_left: ['退出了该群：', 'Left the group: ', '退出了該群組：'],
    group_dissolved: ['该群已解散', 'The group was dissolved', '該群組已解散'],
    open_folder: ['打开文件夹', 'Open folder', '開啟資料夾'],
    mail_from: ['发件人', 'From', '寄件者'],
    error: ['错误', 'Error', '錯誤'],
  });
  // Shared widgets.
  V.addLabels({
    confirm: ['确认', 'Confirm', '確認'], yes: ['是', 'Yes', '是'], no: ['否', 'No', '否']
  });
  // Main panel: groups, friends, menus.
  V.addLabels({
    groups: ['群组', 'Groups', '群組'],
    friends: ['好友', 'Friends', '好友'],
    open: ['打开', 'Open', '開啟'],
    card: ['个人资料', 'Card', '個人資料'],
    send_msg: ['发消息', 'Send a message', '傳送訊息'],
    remove_all: ['全部删除', 'Remove all', '全部刪除'],
    remove_all_ask: ['删除这一类的全部消息？', 'Remove every message of this kind?', '刪除這一類的全部訊息？'],
    oa_home: ['办公首页', 'OA home', '辦公首頁'],
    new_notice: ['发公告', 'New notice', '發布公告'],
    round_panel: ['切换到悬浮窗', 'Switch to the round panel', '切換到懸浮視窗'],
    unit_info: ['单位信息', 'Unit information', '單位資訊'],
    member_count: ['人数', 'Members', '人數'],
    refresh: ['刷新', 'Refresh', '重新整理'],
    dept_group: ['创建部门群', 'Create a department group', '建立部門群組'],
    dept_group_ask: ['创建部门群：', 'Create the department group of', '建立部門群組：'],
    new_group: ['创建群', 'New group', '建立群組'],
    no_groups: ['还没有群', 'No groups yet', '還沒有群組'],
    no_group_right: ['您没有创建群的权限', 'You may not create groups', '您沒有建立群組的權限'],
    group_members: ['群成员', 'Members', '群成員'],
    group_info: ['群资料', 'Group information', '群組資料'],
    leave_group: ['退出该群', 'Leave the group', '退出該群組'],
    dissolve_group: ['解散该群', 'Dissolve the group', '解散該群組'],
    new_friend_group: ['新建分组', 'New friend group', '新增分組'],
    rename: ['重命名', 'Rename', '重新命名'],
    delete_friend_group: ['删除分组', 'Delete the group', '刪除分組'],
    delete_friend_group_ask: ['删除这个分组？', 'Delete this friend group?', '刪除這個分組？'],
    no_friends: ['还没有好友', 'No friends yet', '還沒有好友'],
    add_friend: ['加为好友', 'Add to friends', '加為好友'],
    remove_friend: ['删除好友', 'Remove from friends', '刪除好友'],
    remove_friend_ask: ['从您的好友中删除？对方不会收到通知。', 'Remove from your friends? They are not told.', '從您的好友中刪除？對方不會收到通知。'],
    friend_added: ['已加为好友。好友是您自己的列表，对方不会收到请求。', 'Added to your friends. The list is your own: they are not asked.', '已加為好友。好友是您自己的列表，對方不會收到請求。'],
  });
  // Person card.
  V.addLabels({
    edit_sign: ['点击修改签名', 'Click to change your mood', '按一下修改簽名'],
  });
  // Chat.
  V.addLabels({
    find_people: ['查找联系人或群', 'Find a person or a group', '尋找聯絡人或群組'],
    maximize: ['最大化', 'Maximise', '最大化'],
    group_panel: ['群资料', 'Group', '群組資料'],
    bulletin: ['群公告', 'Bulletin', '群公告'],
    shared_files: ['群文件', 'Shared files', '群檔案'],
    search_members: ['搜索群成员', 'Search the members', '搜尋群成員'],
    search_files: ['搜索群文件', 'Search the files', '搜尋群檔案'],
    my_nick: ['修改群昵称', 'My nickname', '修改群組暱稱'],
    add_temp: ['添加临时成员', 'Add temporary members', '新增臨時成員'],
    leave_group: ['退出该群', 'Leave the group', '退出該群組'],
    leave_confirm: ['确定退出这个群吗？', 'Leave this group?', '確定退出這個群組嗎？'],
    temp: ['临时', 'temporary', '臨時'],
    manager: ['群主', 'owner', '群主'],
    show_card: ['查看资料', 'Show the card', '檢視資料'],
    remove_temp: ['移出该群', 'Remove from the group', '移出該群組'],
    temp_close: ['关闭聊天窗口会移除你添加的临时成员，确定关闭吗？',
                 'Closing the chat window removes the temporary members you added. Close it?',
                 '關閉聊天視窗會移除你新增的臨時成員，確定關閉嗎？'],
    nick_failed: ['群昵称没有修改成功', 'The nickname was not changed', '群組暱稱沒有修改成功'],
    edit_bulletin: ['编辑公告', 'Edit the bulletin', '編輯公告'],
    no_bulletin: ['暂无公告', 'No bulletin yet', '暫無公告'],
    bulletin_saved: ['公告已提交', 'The bulletin was sent', '公告已提交'],
    upload_file: ['上传文件', 'Upload a file', '上傳檔案'],
    no_files: ['暂无群文件', 'No shared files', '暫無群檔案'],
    download: ['下载', 'Download', '下載'],
    downloaded: ['已下载', 'Downloaded', '已下載'],
    delete_file_confirm: ['确定删除这个群文件吗？', 'Delete this shared file?', '確定刪除這個群檔案嗎？'],
    history_window: ['全部消息记录', 'The whole history', '全部訊息紀錄'],
    history_all: ['消息', 'Messages', '訊息'],
    history_files: ['文件', 'Files', '檔案'],
    history_pictures: ['图片', 'Pictures', '圖片'],
    history_oa: ['OA消息', 'OA messages', 'OA訊息'],
    font: ['字体', 'Font', '字型'],
    font_size: ['字号', 'Size', '字型大小'],
    bold: ['加粗', 'Bold', '粗體'],
    colour: ['颜色', 'Colour', '顏色'],
    colour_black: ['黑色', 'Black', '黑色'],
    colour_blue: ['蓝色', 'Blue', '藍色'],
    colour_red: ['红色', 'Red', '紅色'],
    colour_green: ['绿色', 'Green', '綠色'],
    capture: ['截图', 'Capture', '截圖'],
    clear_history: ['清空聊天记录', 'Clear the history', '清空聊天紀錄'],
    clear_confirm: ['确定删除这个聊天的全部消息吗？', 'Remove every message of this chat?', '確定刪除這個聊天的全部訊息嗎？'],
    also_server: ['同时删除服务器上的记录', 'Also on the server', '同時刪除伺服器上的紀錄'],
    remove_failed: ['删除失败', 'Nothing was removed', '刪除失敗'],
    copy: ['复制', 'Copy', '複製'],
    copy_picture: ['复制图片', 'Copy the picture', '複製圖片'],
    copy_text: ['复制文字', 'Copy the text', '複製文字'],
    view_picture: ['查看图片', 'View', '檢視圖片'],
    save_as: ['另存为…', 'Save as…', '另存為…'],
    recall: ['撤回', 'Recall', '撤回'],
    recalled_by_me: ['你撤回了一条消息', 'You recalled a message', '你撤回了一條訊息'],
    recalled_by: ['撤回了一条消息', ' recalled a message', '撤回了一條訊息'],
    recall_too_old: ['消息发出已超过两分钟，不能撤回', 'The message is more than two minutes old and cannot be recalled', '訊息發出已超過兩分鐘，不能撤回'],
    recall_not_allowed: ['服务器不支持撤回消息', 'The server does not allow recalling messages', '伺服器不支援撤回訊息'],
    recall_no_answer: ['撤回没有得到服务器的答复', 'The server did not answer the recall', '撤回沒有得到伺服器的答覆'],
    recall_failed: ['撤回失败', 'The message could not be recalled', '撤回失敗'],
    picture_loading: ['图片接收中…', 'Receiving the picture…', '圖片接收中…'],
    picture_failed: ['图片接收失败', 'The picture did not arrive', '圖片接收失敗'],
    fetch_again: ['重新接收', 'Fetch it again', '重新接收'],
    voice: ['语音', 'Voice message', '語音'],
    play: ['播放', 'Play', '播放'],
    stop: ['停止', 'Stop', '停止'],
    open_file: ['打开', 'Open', '開啟'],
    retry: ['重试', 'Try again', '重試'],
    withdraw: ['撤销发送', 'Withdraw', '撤回傳送'],
    withdrawn: ['对方已撤销该文件', 'The sender withdrew this file', '對方已撤回該檔案'],
    you_withdrew: ['你已撤销发送', 'You withdrew the file', '你已撤回傳送'],
    withdraw_failed: ['撤销失败', 'The file could not be withdrawn', '撤回失敗'],
    sent_file: ['已发送，等待对方接收', 'Sent, waiting for an answer', '已傳送，等待對方接收'],
    received_file: ['已接收', 'Received', '已接收'],
    you_refused: ['已拒绝接收', 'You refused it', '已拒絕接收'],
    download_failed: ['下载失败', 'The download failed', '下載失敗'],
    upload_failed: ['上传失败', 'The upload failed', '上傳失敗'],
    no_download: ['这个文件无法下载', 'This file cannot be downloaded', '這個檔案無法下載'],
    file_too_large: ['文件太大，上限', 'Too large: the limit is', '檔案太大，上限'],
    file_empty: ['空文件', 'an empty file', '空檔案'],
    file_answer_4: ['对方已接收文件', 'Accepted by the peer', '對方已接收檔案'],
    file_answer_5: ['对方已拒绝文件', 'Refused by the peer', '對方已拒絕檔案'],
    not_accepted: ['对方未接收', 'Not accepted', '對方未接收'],
    group_file_shared: ['已共享到群文件', 'Shared with the group', '已分享到群組檔案'],
    server_shutdown: ['服务器正在关闭', 'The server is shutting down', '伺服器正在關閉'],
    left_group: ['你已不在该群中', 'You are no longer in this group', '你已不在該群組中'],
    item_deleted: ['该联系人或群已不存在', 'This person or group no longer exists', '該聯絡人或群組已不存在'],
    voice_clip: ['[语音]', '[Voice message]', '[語音]'],
  });
  // History.
  V.addLabels({
    h_chats: ['聊天', 'Chats', '聊天'],
    h_oa: ['OA消息', 'OA', 'OA訊息'],
    h_notices: ['公告', 'Notices', '公告'],
    h_mail: ['邮件', 'Mail', '郵件'],
    maximise: ['最大化', 'Maximise', '最大化'],
    h_remove_history: ['删除聊天记录', 'Remove history', '刪除聊天紀錄'],
    h_remove_one_ask: ['删除这条消息？', 'Remove this message?', '刪除這條訊息？'],
    h_remove_all_ask: ['删除与其的全部聊天记录？', 'Remove the whole history of this conversation?', '刪除與對方的全部聊天紀錄？'],
    h_remove_server: ['同时删除服务器上的记录', 'Also remove it on the server', '同時刪除伺服器上的紀錄'],
    h_remove_failed: ['删除失败', 'The history could not be removed', '刪除失敗'],
    h_since: ['起始', 'Since', '起始'],
    h_unread: ['未读', 'Unread', '未讀'],
    h_read: ['已读', 'Read', '已讀'],
    h_oa_type: ['类型', 'Type', '類型'],
    h_received: ['收到的公告', 'Received', '收到的公告'],
    h_sent: ['发出的公告', 'Sent', '發出的公告'],
    h_drafts: ['草稿', 'Drafts', '草稿'],
    h_withdraw: ['撤回', 'Withdraw', '撤回'],
    h_withdraw_ask: ['撤回这条公告？', 'Withdraw this notice?', '撤回這條公告？'],
    h_withdrawn: ['公告已撤回', 'The notice was withdrawn', '公告已撤回'],
    h_withdraw_failed: ['公告撤回失败', 'The notice could not be withdrawn', '公告撤回失敗'],
    h_edit: ['编辑', 'Edit', '編輯'],
    h_delete_draft_ask: ['删除这份草稿？', 'Delete this draft?', '刪除這份草稿？'],
    h_webmail: ['网页邮箱', 'Web mail', '網頁信箱'],
    h_all_senders: ['全部发件人', 'All senders', '全部寄件者'],
    h_mail_to: ['收件人', 'To', '收件者'],
    h_prev_mail: ['上一封', 'Previous', '上一封'],
    h_next_mail: ['下一封', 'Next', '下一封'],
    h_mark_read: ['标记为已读', 'Mark as read', '標記為已讀'],
    h_delete_mail_ask: ['删除这封邮件？', 'Delete this mail?', '刪除這封郵件？'],
    h_delete_attachments: ['同时删除已保存的附件', 'Also delete its saved attachments', '同時刪除已儲存的附件'],
    h_delete_failed: ['邮件删除失败', 'The mail could not be deleted', '郵件刪除失敗'],
    h_no_accounts: ['没有邮箱账户', 'No mail accounts', '沒有郵件帳號'],
    h_voice: ['语音', 'Voice clip', '語音'],
    h_play: ['播放', 'Play', '播放'],
    h_stop: ['停止', 'Stop', '停止'],
  });
  // Group windows.
  V.addLabels({
    groups_off: ['群功能已关闭', 'Groups are turned off on the server', '群組功能已關閉'],
    group_name: ['群名称', 'Group name', '群組名稱'],
    group_mood: ['群简介', 'Description', '群組簡介'],
    group_public: ['公开群', 'Public group', '公開群組'],
    search_people: ['按姓名查找', 'Find people by name', '依姓名尋找'],
    chosen_members: ['已选成员', 'Chosen', '已選成員'],
    create: ['创建', 'Create', '建立'],
    temp_members: ['临时成员', 'Temporary members', '臨時成員'],
    temp_member: ['临时', 'temporary', '臨時'],
    temp_hint: ['临时成员在您退出程序时离开该群', 'Temporary members leave the group when you exit the program', '臨時成員在您結束程式時離開該群組'],
    too_many: ['群成员最多', 'A group holds at most', '群成員最多'],
    need_group_name: ['请输入群名称', 'Enter the group name', '請輸入群組名稱'],
    creating: ['正在创建…', 'Creating…', '正在建立…'],
    created: ['群已创建', 'The group was created', '群組已建立'],
    create_failed: ['创建群失败', 'The group could not be created', '建立群組失敗'],
    create_not_allowed: ['服务器不允许创建群', 'The server does not allow new groups', '伺服器不允許建立群組'],
    no_answer: ['服务器没有及时回应，请稍后再试', 'The server did not answer in time; try again later', '伺服器沒有及時回應，請稍後再試'],
    saving: ['正在保存…', 'Saving…', '正在儲存…'],
    saved: ['已保存', 'Saved', '已儲存'],
    save_failed: ['保存失败', 'Not saved', '儲存失敗'],
    dissolve_ask: ['解散后所有成员都将离开该群，确定解散？', 'Every member leaves a dissolved group. Dissolve it?', '解散後所有成員都將離開該群組，確定解散？'],
    dissolving: ['正在解散…', 'Dissolving…', '正在解散…'],
    group_refused: ['服务器拒绝了该操作', 'The server refused it', '伺服器拒絕了該操作'],
    change_photo: ['更换头像', 'Change photo', '更換頭像'],
    uploading_photo: ['正在上传头像…', 'Uploading the photo…', '正在上傳頭像…'],
    photo_uploaded: ['头像已上传，保存后生效', 'Photo uploaded; saving makes it the group\'s', '頭像已上傳，儲存後生效'],
    photo_failed: ['头像上传失败', 'The photo could not be uploaded', '頭像上傳失敗'],
    group_missing: ['找不到该群', 'This group is not known here', '找不到該群組'],
  });
  // Notice windows.
  V.addLabels({
    notice: ['公告', 'Notice', '公告'],
    edit_notice: ['编辑公告', 'Edit notice', '編輯公告'],
    notice_from: ['发布人：', 'From:', '發布人：'],
    notice_to: ['接收范围：', 'To:', '接收範圍：'],
    notice_subject: ['标题', 'Title', '標題'],
    attachments: ['附件', 'Attachments', '附件'],
    attach: ['添加附件', 'Attach a file', '新增附件'],
    save_draft: ['存草稿', 'Save draft', '儲存草稿'],
    saving: ['正在保存…', 'Saving…', '正在儲存…'],
    draft_saved: ['草稿已保存', 'Draft saved', '草稿已儲存'],
    notice_sent: ['公告已发送', 'The notice was sent', '公告已傳送'],
    send_failed: ['公告发送失败', 'The notice was not sent', '公告傳送失敗'],
    notice_no_answer: ['服务器没有应答，可以再次发送', 'No answer from the server; you may send again', '伺服器沒有應答，可以再次傳送'],
    no_recipients: ['请选择接收范围', 'Choose who receives the notice', '請選擇接收範圍'],
    no_title: ['请输入标题', 'Enter a title', '請輸入標題'],
    not_online: ['网络未连接，公告暂时无法发送', 'You are offline; the notice cannot be sent now', '網路未連線，公告暫時無法傳送'],
    no_notice_right: ['您没有发布公告的权限', 'You may not send notices', '您沒有發布公告的權限'],
    uploads_pending: ['还有附件正在上传，不带这些附件发送？', 'Some files are still uploading. Send without them?', '還有附件正在上傳，不帶這些附件傳送？'],
    download: ['下载', 'Download', '下載'],
    downloaded: ['已下载', 'Downloaded', '已下載'],
    notice_save_as: ['另存为', 'Save as', '另存為'],
    one_download: ['请等待当前下载完成', 'Wait until the current download ends', '請等待目前下載完成'],
    file_missing: ['文件已不存在', 'The file is no longer there', '檔案已不存在'],
    choose_recipients: ['选择接收范围', 'Choose recipients', '選擇接收範圍'],
    my_dept: ['我的部门', 'My department', '我的部門'],
    my_unit: ['我的单位', 'My units', '我的單位'],
    main_unit: ['我的主单位', 'My main unit', '我的主單位'],
    all_units: ['全部单位', 'All units', '全部單位'],
    add: ['添加', 'Add', '新增'],
    add_depts: ['添加下属部门', 'Add every department below', '新增下屬部門'],
    not_in_org: ['组织中已没有该部门', 'This is no longer in the organisation', '組織中已沒有該部門'],
    notice_gone: ['该公告已撤回或删除', 'This notice was withdrawn or deleted', '該公告已撤回或刪除'],
    notice_withdrawn: ['公告已撤回：', 'Notice withdrawn: ', '公告已撤回：'],
    italic: ['斜体', 'Italic', '斜體'],
    underline: ['下划线', 'Underline', '底線'],
    bullet_list: ['项目符号列表', 'Bulleted list', '項目符號清單'],
  });
  // Settings.
  V.addLabels({
    set_messages: ['消息', 'Messages', '訊息'],
    set_files: ['文件', 'Files', '檔案'],
    set_browser: ['浏览器', 'Browser', '瀏覽器'],
    set_hotkeys: ['快捷键', 'Hot keys', '快速鍵'],
    mail_accounts: ['邮箱账号', 'Mail accounts', '郵件帳號'],
    set_popup: ['新消息弹出提示窗口', 'Show a popup for new messages', '新訊息彈出提示視窗'],
    set_popup_time: ['弹窗显示时间（秒）', 'Show the popup for (seconds)', '彈出視窗顯示時間（秒）'],
    set_flashing: ['有新消息时闪烁', 'Flash for new messages', '有新訊息時閃爍'],
    set_flash_tray: ['托盘图标', 'The tray icon', '系統匣圖示'],
    set_flash_chat: ['聊天消息', 'Chat messages', '聊天訊息'],
    set_flash_oa: ['OA消息', 'OA messages', 'OA訊息'],
    set_oa_not_recv: ['不接收以下OA消息', 'Do not receive these OA messages', '不接收以下OA訊息'],
    set_oa_other: ['其他OA消息', 'Other OA messages', '其他OA訊息'],
    set_attach_path: ['邮件附件保存位置', 'Save mail attachments in', '郵件附件儲存位置'],
    set_browser_open: ['打开网页使用', 'Open web pages with', '開啟網頁使用'],
    set_browser_default: ['系统默认浏览器', 'The desktop\'s default browser', '系統預設瀏覽器'],
    set_browser_program: ['指定的程序', 'A program I choose', '指定的程式'],
    set_browser_path: ['浏览器程序', 'Browser program', '瀏覽器程式'],
    set_browser_need_path: ['请先选择浏览器程序', 'Choose the browser program first', '請先選擇瀏覽器程式'],
    set_hk_how: ['点击输入框，然后按下新的快捷键', 'Click a field, then press the new keys', '按一下輸入框，然後按下新的快速鍵'],
    set_hk_capture: ['截屏', 'Screen capture', '螢幕截圖'],
    set_hk_showhide: ['显示/隐藏面板', 'Show or hide the panel', '顯示/隱藏面板'],
    set_hk_panel: ['切换面板模式', 'Switch the panel mode', '切換面板模式'],
    set_hk_refresh: ['刷新悬浮窗背景', 'Refresh the round panel', '重新整理懸浮視窗背景'],
    set_send_mode: ['发送消息', 'Sending messages', '傳送訊息'],
    set_hk_press: ['请按下快捷键…', 'Press the keys…', '請按下快速鍵…'],
    set_hk_need_mod: ['快捷键需包含 Ctrl 或 Alt，或使用功能键', 'A hot key needs Ctrl or Alt, or a function key', '快速鍵需包含 Ctrl 或 Alt，或使用功能鍵'],
    set_hk_in_use: ['该组合已用于：', 'Already used for:', '該組合已用於：'],
    set_mail_add: ['添加', 'Add', '新增'],
    set_mail_edit: ['修改', 'Change', '修改'],
    set_mail_none: ['还没有邮箱账号', 'No mail accounts yet', '還沒有郵件帳號'],
    set_mail_address: ['邮箱地址或登录名', 'Mail address or login name', '電子郵件地址或登入名稱'],
    set_mail_password_kept: ['已保存；留空则保持不变', 'Saved; leave empty to keep it', '已儲存；留空則保持不變'],
    set_mail_server: ['收件服务器', 'Mail server', '收件伺服器'],
    set_mail_protocol: ['协议', 'Protocol', '通訊協定'],
    set_mail_ssl: ['使用 SSL/TLS', 'Use TLS', '使用 SSL/TLS'],
    set_mail_name: ['显示名称', 'Display name', '顯示名稱'],
    set_mail_days: ['接收最近几天的邮件', 'Fetch the mail of the last (days)', '接收最近幾天的郵件'],
    set_mail_test: ['测试', 'Test', '測試'],
    set_mail_testing: ['正在测试…', 'Testing…', '正在測試…'],
    set_mail_ok: ['服务器接受了该账号', 'The server accepted the account', '伺服器接受了該帳號'],
    set_mail_error: ['无法登录该账号', 'The account could not log in', '無法登入該帳號'],
    set_mail_error_login: ['服务器拒绝了该登录名或密码', 'The server refused the login name or password', '伺服器拒絕了該登入名稱或密碼'],
    set_mail_error_connect: ['无法连接邮件服务器，请检查服务器地址和端口', 'The mail server could not be reached: check its name and port',
      '無法連線郵件伺服器，請檢查伺服器位址和連接埠'],
    set_mail_error_security: ['无法与邮件服务器建立安全连接（证书不受信任或不支持加密）',
      'No secure connection to the mail server (its certificate is not trusted, or it offers no encryption)',
      '無法與郵件伺服器建立安全連線（憑證不受信任或不支援加密）'],
    set_mail_need: ['请填写邮箱地址、密码和服务器', 'Enter the address, the password and the server', '請填寫電子郵件地址、密碼和伺服器'],
    set_mail_bad_port: ['端口应为 1 到 65535 之间的数字', 'The port is a number from 1 to 65535', '連接埠應為 1 到 65535 之間的數字'],
    set_mail_save_failed: ['邮箱账号保存失败', 'The mail account could not be saved', '郵件帳號儲存失敗'],
    set_mail_saved: ['邮箱账号已保存', 'The mail account is saved', '郵件帳號已儲存'],
    set_mail_delete_ask: ['删除这个邮箱账号？', 'Remove this mail account?', '刪除這個郵件帳號？'],
    set_need_number: ['请输入 1 到 9999 之间的数字', 'Enter a number from 1 to 9999', '請輸入 1 到 9999 之間的數字'],
    set_apply: ['应用', 'Apply', '套用'],
    set_saved: ['设置已保存', 'Settings saved', '設定已儲存'],
    set_lang_restart: ['新的语言在程序重新启动后生效：请在托盘菜单中选择“重新登录”。',
                       'The new language is used once the program starts again: choose "Log in again" in the tray menu.',
                       '新的語言在程式重新啟動後生效：請在系統匣選單中選擇「重新登入」。'],
    set_lang_restart_panel: ['新的语言在程序重新启动后生效：请在主面板的设置按钮菜单中选择“重新登录”。',
                             'The new language is used once the program starts again: choose "Log in again" under the main panel\'s settings button.',
                             '新的語言在程式重新啟動後生效：請在主面板的設定按鈕選單中選擇「重新登入」。'],
  });
  // Tray list, round panel, about, pushed message, update information, admin console.
  V.addLabels({
    back_main: ['返回主面板', 'Back to the main panel', '返回主面板'],
    offline_short: ['已断开', 'Offline', '已斷開'],
    product: ['Vantro', 'Vantro', 'Vantro'],
    ver_client: ['客户端版本', 'Client version', '用戶端版本'],
    ver_oa_server: ['OA 服务器版本', 'OA server version', 'OA 伺服器版本'],
    ver_oa_build: ['OA 构建号', 'OA build', 'OA 建置編號'],
    ver_edition: ['产品版本', 'Edition', '產品版本'],
    ver_im_build: ['消息服务器构建号', 'Message server build', '訊息伺服器建置編號'],
    push_title: ['消息推送', 'Message', '訊息推播'],
    update_info: ['更新信息', 'Update information', '更新資訊'],
    update_done: ['客户端已更新。', 'Vantro has been updated.', '用戶端已更新。'],
    admin_title: ['管理员控制台', 'Administrator console', '管理員控制台'],
    notice_senders: ['公告发布人', 'Notice senders', '公告發布人'],
    group_settings: ['群组', 'Groups', '群組'],
    locked_users: ['锁定用户', 'Locked users', '鎖定使用者'],
    change_password: ['修改密码', 'Password', '修改密碼'],
    oa_auth: ['OA 认证', 'OA authentication', 'OA 認證'],
    org_loading: ['组织结构尚未同步完成，人员查找可能不完整', 'The organisation is still being loaded; people may be missing from searches', '組織架構尚未同步完成，人員搜尋可能不完整'],
    person: ['人员（姓名或账号）', 'Person (name or account)', '人員（姓名或帳號）'],
    scope: ['范围', 'Scope', '範圍'],
    whole_org: ['全部单位', 'The whole organisation', '全部單位'],
    file_count: ['附件个数', 'Attachments', '附件數量'],
    file_size: ['附件大小 (MB)', 'Attachment size (MB)', '附件大小 (MB)'],
    add: ['添加', 'Add', '新增'],
    from_org: ['从组织中选择…', 'Choose from the organisation…', '從組織中選擇…'],
    add_chosen: ['添加所选人员', 'Add the people chosen', '新增所選人員'],
    nobody_chosen: ['请先选择人员', 'Choose someone first', '請先選擇人員'],
    no_senders: ['还没有公告发布人', 'No notice senders yet', '還沒有公告發布人'],
    remove_sender_ask: ['取消该人员的公告发布权限？', 'Take the right to send notices from this person?', '取消該人員的公告發布權限？'],
    group_status: ['群组功能', 'Groups', '群組功能'],
    groups_on: ['开启', 'On', '開啟'],
    groups_off_opt: ['关闭', 'Off', '關閉'],
    group_power: ['创建群组的权限', 'Who may create groups', '建立群組的權限'],
    power_all: ['所有人', 'Everyone', '所有人'],
    power_part: ['仅以下人员', 'Only the people below', '僅以下人員'],
    power_off: ['服务器未启用群组权限', 'The server does not use group permissions', '伺服器未啟用群組權限'],
    group_manager: ['群组管理员', 'Group manager', '群組管理員'],
    nobody: ['（无）', '(nobody)', '（無）'],
    no_locked: ['没有被锁定的用户', 'No account is locked', '沒有被鎖定的使用者'],
    unlock: ['解锁', 'Unlock', '解鎖'],
    unlock_all: ['全部解锁', 'Unlock all', '全部解鎖'],
    unlock_all_ask: ['解锁全部被锁定的用户？', 'Unlock every locked account?', '解鎖全部被鎖定的使用者？'],
    lock_time: ['锁定时间', 'Locked since', '鎖定時間'],
    not_supported: ['服务器不支持此功能', 'The server does not offer this', '伺服器不支援此功能'],
    oa_auth_on: ['使用 OA 认证登录', 'Log in through the OA system', '使用 OA 認證登入'],
    oa_address: ['OA 认证地址', 'OA authentication address', 'OA 認證地址'],
    old_password: ['原密码', 'Current password', '原密碼'],
    new_password: ['新密码', 'New password', '新密碼'],
    new_password2: ['确认新密码', 'New password again', '確認新密碼'],
    pwd_mismatch: ['两次输入的新密码不一致', 'The new passwords differ', '兩次輸入的新密碼不一致'],
    pwd_empty: ['请输入原密码和新密码', 'Enter the current and the new password', '請輸入原密碼和新密碼'],
    request_sent: ['请求已发送…', 'Request sent…', '請求已送出…'],
    done_ok: ['服务器已接受', 'The server accepted it', '伺服器已接受'],
    done_error: ['服务器拒绝了该请求', 'The server refused it', '伺服器拒絕了該請求'],
    exit_ask: ['退出管理员控制台？', 'Close the administrator console?', '關閉管理員控制台？'],
  });
  // Login: remembered servers.
  V.addLabels({
    delete_server: ['删除此服务器', 'Forget this server', '刪除此伺服器']
  });
  // Desktop: window frames and prompts.
  V.addLabels({
    title_group: ['群组', 'Group', '群組'],
    title_tip: ['提示', 'Message', '提示'],
    title_round_panel: ['圆盘面板', 'Round panel', '圓盤面板'],
  });
  V.lang = 'zh_cn';
  V.setLang = function (code) {
    code = V.text(code);
    V.lang = V.labels[code] ? code : 'zh_cn';
    document.documentElement.lang = { en_us: 'en', zh_tw: 'zh-Hant-TW', zh_cn: 'zh-Hans-CN' }[V.lang];
  };
  V.t = function (key) {
    var table = V.labels[V.lang] || V.labels.zh_cn;
    return table[key] !== undefined ? table[key] : (V.labels.en_us[key] || key);
  };
  // Fills every element with data-l (text) or data-lp (placeholder) or data-lt (title).
  V.applyLabels = function (root) {
    root = root || document;
    var i, list = root.querySelectorAll('[data-l]');
    for (i = 0; i < list.length; i++) list[i].textContent = V.t(list[i].getAttribute('data-l'));
    list = root.querySelectorAll('[data-lp]');
    for (i = 0; i < list.length; i++) list[i].placeholder = V.t(list[i].getAttribute('data-lp'));
    list = root.querySelectorAll('[data-lt]');
    for (i = 0; i < list.length; i++) list[i].title = V.t(list[i].getAttribute('data-lt'));
  };
  // Asks the client for its language and labels the page.
  V.start = function (entry, ready) {
    V.entry = entry || V.entry;
    var go = function () {
      V.setLang(V.call('getLanguageType'));
      V.applyLabels();
      if (ready) ready();
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
    else go();
  };

  V.statusWord = function (code) {
    switch (V.text(code)) {
      case '1': return 'online';
      case '2': return 'away';
      case '3': return 'busy';
      case '4': return 'dnd';
      default: return 'offline';
    }
  };
  // A message body as text with links that the client opens.
  V.richText = function (box, text, openLink) {
    var re = /https?:\/\/[^\s<>"]+/g, last = 0, m;
    text = V.text(text);
    while ((m = re.exec(text)) !== null) {
      if (m.index > last) box.appendChild(document.createTextNode(text.slice(last, m.index)));
      var a = V.el('a', 'link', m[0]);
      a.href = '#';
      (function (url) { a.onclick = function (ev) { ev.preventDefault(); openLink(url); }; })(m[0]);
      box.appendChild(a);
      last = m.index + m[0].length;
    }
    if (last < text.length) box.appendChild(document.createTextNode(text.slice(last)));
    return box;
  };

  // ---- widgets every page shares

  // A human-readable size of a byte count ("12.3 KB"); a text that is not a
  // number is shown as it is.
  V.size = function (bytes) {
    var n = Number(bytes);
    if (V.text(bytes) === '' || !isFinite(n)) return V.text(bytes);
    var units = ['B', 'KB', 'MB', 'GB', 'TB'], i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(Math.round(n)) : n.toFixed(n < 10 ? 1 : 0)) + ' ' + units[i];
  };

  // A size the client gives in whole kilobytes (rounded down, 1 for any
  // file under 1 KB): whole KB below a megabyte, then MB and GB with two
  // decimals, so no figure claims more than the count holds.
  V.sizeKB = function (kb) {
    var n = Number(kb);
    if (V.text(kb) === '' || !isFinite(n)) return V.text(kb);
    if (n < 1024) return String(Math.round(n)) + ' KB';
    if (n < 1048576) return (n / 1024).toFixed(2) + ' MB';
    return (n / 1048576).toFixed(2) + ' GB';
  };

  // A label key's text, or the literal text of an entry ({label} or {text}).
  function labelOf(entry) { return entry.text !== undefined ? V.text(entry.text) : V.t(entry.label); }

  // Context menu at a point: entries [{label|text, action, disabled}], null a
  // separator. One menu at a time; it closes on a choice, a click elsewhere,
  // Escape or when the page loses the focus.
  var openMenu = null;
  V.closeMenu = function () {
    if (!openMenu) return;
    var m = openMenu;
    openMenu = null;
    if (m.parentNode) m.parentNode.removeChild(m);
  };
  V.menu = function (x, y, entries) {
    V.closeMenu();
    // Separators only between entries, one at a time.
    entries = (entries || []).filter(function (e, i, all) { return e || (i > 0 && all[i - 1]); });
    while (entries.length && !entries[entries.length - 1]) entries.pop();
    if (!entries.length) return null;
    var ul = V.el('ul', 'menu');
    ul.setAttribute('role', 'menu');
    entries.forEach(function (e) {
      if (!e) { ul.appendChild(V.el('li', 'sep')); return; }
      var li = V.el('li', e.disabled ? 'disabled' : '', labelOf(e));
      li.setAttribute('role', 'menuitem');
      if (e.id) li.setAttribute('data-menu', e.id);
      if (!e.disabled) {
        li.onclick = function (ev) {
          ev.stopPropagation();
          V.closeMenu();
          e.action();
        };
      }
      ul.appendChild(li);
    });
    document.body.appendChild(ul);
    var w = ul.offsetWidth, h = ul.offsetHeight;
    ul.style.left = Math.max(0, Math.min(x, window.innerWidth - w - 2)) + 'px';
    ul.style.top = Math.max(0, Math.min(y, window.innerHeight - h - 2)) + 'px';
    openMenu = ul;
    return ul;
  };
  // Right-click on el shows the entries fn(ev) gives.
  V.contextMenu = function (el, fn) {
    el.addEventListener('contextmenu', function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      V.menu(ev.clientX, ev.clientY, fn(ev));
    });
  };
  document.addEventListener('mousedown', function (ev) {
    if (openMenu && !openMenu.contains(ev.target)) V.closeMenu();
  }, true);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape') {
      if (openMenu) { V.closeMenu(); ev.preventDefault(); return; }
      var d = dialogs[dialogs.length - 1];
      if (d) { ev.preventDefault(); d.cancel(); }
    } else if (ev.key === 'Enter' && dialogs.length && !openMenu) {
      var top = dialogs[dialogs.length - 1];
      if (ev.target && ev.target.tagName === 'TEXTAREA') return;
      if (top.primary) { ev.preventDefault(); top.primary(); }
    }
  });
  window.addEventListener('blur', function () { V.closeMenu(); });

  // A modal dialog inside the page: {title|titleText, text, body (an
  // element), buttons: [{label|text, primary, action}], cancel}. A button's
  // action returning false keeps the dialog open. Escape cancels, Enter
  // presses the primary button. Returns {close, box}.
  var dialogs = [];
  V.dialog = function (opts) {
    var overlay = V.el('div', 'overlay');
    var box = V.el('div', 'dialog');
    box.setAttribute('role', 'dialog');
    if (opts.title || opts.titleText) {
      box.appendChild(V.el('div', 'dialog-title', opts.titleText !== undefined ? opts.titleText : V.t(opts.title)));
    }
    if (opts.text !== undefined) box.appendChild(V.el('div', 'dialog-text', opts.text));
    if (opts.body) box.appendChild(opts.body);
    var bar = V.el('div', 'dialog-buttons');
    var d = { box: box };
    d.close = function () {
      var i = dialogs.indexOf(d);
      if (i >= 0) dialogs.splice(i, 1);
      if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
    };
    d.cancel = function () {
      d.close();
      if (opts.cancel) opts.cancel();
    };
    var buttons = opts.buttons || [{ label: 'ok', primary: true }];
    buttons.forEach(function (b) {
      var btn = V.el('button', b.primary ? 'primary' : '', labelOf(b));
      if (b.id) btn.id = b.id;
      var press = function () {
        if (b.action && b.action() === false) return;
        d.close();
      };
      btn.onclick = press;
      if (b.primary) d.primary = press;
      bar.appendChild(btn);
    });
    box.appendChild(bar);
    overlay.appendChild(box);
    overlay.addEventListener('mousedown', function (ev) { if (ev.target === overlay) ev.preventDefault(); });
    document.body.appendChild(overlay);
    dialogs.push(d);
    var first = box.querySelector('input, textarea, select') || bar.querySelector('button.primary');
    if (first) first.focus();
    return d;
  };
  V.alert = function (text, done) {
    return V.dialog({ text: text, buttons: [{ label: 'ok', primary: true, id: 'dialogOk', action: done }], cancel: done });
  };
  // ok(checked) when confirmed; opts.check: a label key for a check box
  // shown under the question (its state is handed to ok).
  V.confirm = function (text, ok, opts) {
    opts = opts || {};
    var body = null, box = null;
    if (opts.check) {
      body = V.el('label', 'check');
      box = V.el('input');
      box.type = 'checkbox';
      box.id = 'dialogCheck';
      body.appendChild(box);
      body.appendChild(V.el('span', '', V.t(opts.check)));
    }
    return V.dialog({
      title: opts.title, text: text, body: body, cancel: opts.cancel,
      buttons: [{ label: opts.okLabel || 'ok', primary: true, id: 'dialogOk', action: function () { ok(box ? box.checked : false); } },
                { label: 'cancel', id: 'dialogCancel', action: opts.cancel }],
    });
  };
  // ok(value) with the typed text; returning false from ok keeps it open.
  V.prompt = function (title, value, ok, opts) {
    opts = opts || {};
    var input = V.el('input');
    input.type = 'text';
    input.id = 'dialogInput';
    input.value = V.text(value);
    if (opts.maxLength) input.maxLength = opts.maxLength;
    return V.dialog({
      title: title, body: input,
      buttons: [{ label: 'ok', primary: true, id: 'dialogOk', action: function () { return ok(input.value); } },
                { label: 'cancel', id: 'dialogCancel' }],
    });
  };

  // A list of rows in a <ul>: opts.key(row) names a row, opts.draw(row, li)
  // fills its item, opts.open(row) on a double click or Enter,
  // opts.select(row) on a click, opts.menu(row) the entries of its context
  // menu, opts.sort(a, b) the order, opts.empty a label key shown when empty.
  V.list = function (ul, opts) {
    var rows = {}, order = [], selected = null;
    var list = { ul: ul };
    if (!ul.hasAttribute('tabindex')) ul.tabIndex = 0;
    function item(key) { return ul.querySelector('li[data-key="' + cssEscape(key) + '"]'); }
    function draw(row) {
      var key = V.text(opts.key(row));
      var li = V.el('li', key === selected ? 'selected' : '');
      li.setAttribute('data-key', key);
      opts.draw(row, li);
      li.addEventListener('click', function () { list.select(key); });
      if (opts.open) li.addEventListener('dblclick', function () { opts.open(rows[key]); });
      if (opts.menu) {
        V.contextMenu(li, function () {
          list.select(key);
          return opts.menu(rows[key]);
        });
      }
      return li;
    }
    function render() {
      V.clear(ul);
      if (opts.sort) order.sort(function (a, b) { return opts.sort(rows[a], rows[b]); });
      order.forEach(function (k) { ul.appendChild(draw(rows[k])); });
      if (!order.length && opts.empty) ul.appendChild(V.el('li', 'empty', V.t(opts.empty)));
    }
    list.set = function (all) {
      rows = {};
      order = [];
      (all || []).forEach(function (r) {
        var k = V.text(opts.key(r));
        if (rows[k] === undefined) order.push(k);
        rows[k] = r;
      });
      if (selected !== null && rows[selected] === undefined) selected = null;
      render();
    };
    // Adds or replaces one row (a new one first when atTop).
    list.put = function (row, atTop) {
      var k = V.text(opts.key(row));
      if (rows[k] === undefined) {
        if (atTop) order.unshift(k); else order.push(k);
      }
      rows[k] = row;
      render();
    };
    list.remove = function (key) {
      key = V.text(key);
      if (rows[key] === undefined) return;
      delete rows[key];
      order.splice(order.indexOf(key), 1);
      if (selected === key) selected = null;
      render();
    };
    list.get = function (key) { return rows[V.text(key)]; };
    list.rows = function () { return order.map(function (k) { return rows[k]; }); };
    list.render = render;
    list.selected = function () { return selected === null ? undefined : rows[selected]; };
    list.select = function (key) {
      key = V.text(key);
      if (rows[key] === undefined) return;
      var old = selected !== null && item(selected);
      if (old) old.classList.remove('selected');
      selected = key;
      var li = item(key);
      if (li) { li.classList.add('selected'); if (li.scrollIntoView) li.scrollIntoView({ block: 'nearest' }); }
      if (opts.select) opts.select(rows[key]);
    };
    ul.addEventListener('keydown', function (ev) {
      var i = selected === null ? -1 : order.indexOf(selected);
      if (ev.key === 'ArrowDown' && i < order.length - 1) { list.select(order[i + 1]); ev.preventDefault(); }
      else if (ev.key === 'ArrowUp' && i > 0) { list.select(order[i - 1]); ev.preventDefault(); }
      else if (ev.key === 'Enter' && i >= 0 && opts.open) { opts.open(rows[selected]); ev.preventDefault(); }
    });
    render();
    return list;
  };
  function cssEscape(s) { return String(s).replace(/["\\]/g, '\\$&'); }

  // A tree whose children are asked for when a node is first opened:
  // opts.key(data), opts.leaf(data), opts.draw(data, row) fills a node's
  // row, opts.load(data) asks for the children (answered with fill(key,
  // children)), opts.open(data) on a double click of a leaf, opts.click(data,
  // row, ev), opts.menu(data) the context menu's entries. opts.reload asks
  // again at every opening.
  V.tree = function (ul, opts) {
    var nodes = {};
    var tree = { ul: ul };
    function make(data) {
      var key = V.text(opts.key(data));
      var leaf = !!(opts.leaf && opts.leaf(data));
      var li = V.el('li');
      var row = V.el('div', 'node');
      row.setAttribute('data-key', key);
      var twisty = V.el('span', 'twisty', leaf ? '' : '▸');
      row.appendChild(twisty);
      var label = V.el('span', 'label grow');
      row.appendChild(label);
      li.appendChild(row);
      var n = { key: key, data: data, leaf: leaf, li: li, row: row, label: label, twisty: twisty,
                ul: null, open: false, loaded: false };
      if (!leaf) {
        n.ul = V.el('ul', 'hidden');
        li.appendChild(n.ul);
      }
      nodes[key] = n;
      opts.draw(data, label, n);
      row.addEventListener('click', function (ev) {
        if (!n.leaf) tree.toggle(key);
        if (opts.click) opts.click(n.data, row, ev);
      });
      row.addEventListener('dblclick', function () { if (n.leaf && opts.open) opts.open(n.data); });
      if (opts.menu) V.contextMenu(row, function () { return opts.menu(n.data, n); });
      return li;
    }
    function drop(ulEl) {
      var rows = ulEl.querySelectorAll('.node[data-key]');
      for (var i = 0; i < rows.length; i++) delete nodes[rows[i].getAttribute('data-key')];
    }
    // The children of a node (its key), or of the root (null).
    tree.fill = function (parentKey, children) {
      var n = parentKey === null || parentKey === undefined ? null : nodes[V.text(parentKey)];
      var target = n ? n.ul : ul;
      if (!target) return;
      drop(target);
      V.clear(target);
      (children || []).forEach(function (c) { target.appendChild(make(c)); });
      if (n) n.loaded = true;
    };
    tree.node = function (key) { return nodes[V.text(key)]; };
    tree.toggle = function (key, open) {
      var n = nodes[V.text(key)];
      if (!n || n.leaf) return;
      n.open = open === undefined ? !n.open : !!open;
      n.twisty.textContent = n.open ? '▾' : '▸';
      n.ul.classList.toggle('hidden', !n.open);
      if (n.open && (!n.loaded || opts.reload) && opts.load) {
        n.loaded = true;
        opts.load(n.data, n);
      }
    };
    // Draws a node again with new data.
    tree.update = function (key, data) {
      var n = nodes[V.text(key)];
      if (!n) return;
      if (data) n.data = data;
      V.clear(n.label);
      opts.draw(n.data, n.label, n);
    };
    tree.remove = function (key) {
      var n = nodes[V.text(key)];
      if (!n) return;
      if (n.ul) drop(n.ul);
      delete nodes[n.key];
      if (n.li.parentNode) n.li.parentNode.removeChild(n.li);
    };
    tree.each = function (fn) { Object.keys(nodes).forEach(function (k) { fn(nodes[k]); }); };
    return tree;
  };

  // A file being sent or received: name, size, progress and state, and the
  // actions that fit its state. opts: {name, size, actions}; set({percent,
  // state, error, actions}) changes it.
  V.fileBox = function (opts) {
    var el = V.el('div', 'filebox');
    var top = V.el('div', 'row');
    top.appendChild(V.el('span', 'fileicon', fileKind(opts.name)));
    var mid = V.el('div', 'grow');
    mid.appendChild(V.el('div', 'filename ellipsis', opts.name));
    var meta = V.el('div', 'filemeta muted small', V.size(opts.size));
    mid.appendChild(meta);
    top.appendChild(mid);
    el.appendChild(top);
    var bar = V.el('div', 'progress hidden');
    var fill = V.el('div');
    bar.appendChild(fill);
    el.appendChild(bar);
    var state = V.el('div', 'filestate small');
    el.appendChild(state);
    var acts = V.el('div', 'fileactions');
    el.appendChild(acts);
    var box = { el: el };
    box.set = function (o) {
      if (o.percent !== undefined && o.percent !== null) {
        var p = Math.max(0, Math.min(100, Number(o.percent) || 0));
        fill.style.width = p + '%';
        V.show(bar, p < 100);
      }
      if (o.done) V.show(bar, false);
      if (o.state !== undefined) {
        state.textContent = V.text(o.state);
        state.className = 'filestate small' + (o.error ? ' error' : '');
      }
      if (o.actions) {
        V.clear(acts);
        o.actions.forEach(function (a) {
          var link = V.el('a', 'link', labelOf(a));
          link.href = '#';
          if (a.id) link.setAttribute('data-action', a.id);
          link.onclick = function (ev) { ev.preventDefault(); a.action(); };
          acts.appendChild(link);
        });
      }
      return box;
    };
    box.set({ actions: opts.actions || [] });
    return box;
  };
  function fileKind(name) {
    var m = /\.([A-Za-z0-9]{1,5})$/.exec(V.text(name));
    return m ? m[1].toUpperCase() : 'FILE';
  }

  // Pages of a list: first, previous, "page / pages", next, last;
  // onPage(n) with n from 1.
  V.pager = function (el, onPage) {
    var page = 1, pages = 1;
    V.clear(el);
    var buttons = {};
    function go(n) {
      n = Math.max(1, Math.min(pages, n));
      if (n !== page) { page = n; show(); onPage(n); }
    }
    ['first', 'prev', 'at', 'next', 'last'].forEach(function (k) {
      if (k === 'at') { buttons.at = V.el('span', 'muted small'); el.appendChild(buttons.at); return; }
      var b = V.el('button', 'flat small', V.t(k));
      b.setAttribute('data-page', k);
      b.onclick = function () {
        go(k === 'first' ? 1 : k === 'prev' ? page - 1 : k === 'next' ? page + 1 : pages);
      };
      buttons[k] = b;
      el.appendChild(b);
    });
    function show() {
      buttons.at.textContent = page + ' / ' + pages;
      buttons.first.disabled = buttons.prev.disabled = page <= 1;
      buttons.next.disabled = buttons.last.disabled = page >= pages;
    }
    show();
    return {
      set: function (n, count) {
        pages = Math.max(1, Number(count) || 1);
        page = Math.max(1, Math.min(pages, Number(n) || 1));
        show();
      },
      page: function () { return page; },
      pages: function () { return pages; },
    };
  };

  // Tabs: buttons with data-pane naming the pane each shows; onShow(pane id).
  V.tabs = function (bar, onShow) {
    var buttons = bar.querySelectorAll('[data-pane]');
    function show(id) {
      for (var i = 0; i < buttons.length; i++) {
        var on = buttons[i].getAttribute('data-pane') === id;
        buttons[i].classList.toggle('active', on);
        V.show(V.$(buttons[i].getAttribute('data-pane')), on);
      }
      if (onShow) onShow(id);
    }
    for (var i = 0; i < buttons.length; i++) {
      (function (b) { b.addEventListener('click', function () { show(b.getAttribute('data-pane')); }); })(buttons[i]);
    }
    return { show: show };
  };
})();
