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
  window.CCallOaTreeJs = dispatch;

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

  // ---- labels: one line a key, [zh_cn, en_us] (zh_tw shows zh_cn). Each
  // window's own labels stand in its block.
  V.labels = { zh_cn: {}, en_us: {} };
  // A key given twice with other texts would change another window's label:
  // the page check fails on what lands here.
  V.labelClashes = [];
  V.addLabels = function (pairs) {
    Object.keys(pairs).forEach(function (k) {
      if (V.labels.zh_cn[k] !== undefined &&
          (V.labels.zh_cn[k] !== pairs[k][0] || V.labels.en_us[k] !== pairs[k][1])) V.labelClashes.push(k);
      V.labels.zh_cn[k] = pairs[k][0];
      V.labels.en_us[k] = pairs[k][1];
    });
  };
  // Shared; login, main panel, chat, history, popup, card and settings.
  V.addLabels({
    login: ['登录', 'Log in'],
    username: ['用户名', 'User name'],
    password: ['密码', 'Password'],
    server: ['服务器', 'Server'],
    port: ['端口', 'Port'],
    remember: ['记住密码', 'Remember password'],
    autologin: ['自动登录', 'Log in automatically'],
    test: ['测试连接', 'Test connection'],
    testing: ['正在测试…', 'Testing…'],
    test_ok: ['服务器可以连接', 'The server answers'],
    test_fail: ['服务器无法连接', 'The server cannot be reached'],
    logging_in: ['正在登录…', 'Logging in…'],
    trying: ['正在连接', 'Connecting to'],
    sms_code: ['短信验证码', 'SMS code'],
    sms_send: ['获取验证码', 'Send code'],
    sms_sent: ['验证码已发送', 'Code sent'],
    settings: ['设置', 'Settings'],
    back: ['返回', 'Back'],
    delete_user: ['删除', 'Remove'],
    already: ['该用户已在本机登录', 'This user is already logged in on this computer'],
    login_failed: ['登录失败，错误码：', 'Login failed, code '],
    wrong_password: ['用户名或密码错误', 'Wrong user name or password'],
    unreachable: ['无法连接服务器', 'No server could be reached'],
    locked: ['账号已锁定', 'The account is locked'],
    unknown_error: ['登录出错', 'Login error'],
    need_name: ['请输入用户名和密码', 'Enter a user name and a password'],
    language: ['语言', 'Language'],
    online: ['在线', 'Online'],
    away: ['离开', 'Away'],
    busy: ['忙碌', 'Busy'],
    dnd: ['请勿打扰', 'Do not disturb'],
    offline: ['离线', 'Offline'],
    status: ['状态', 'Status'],
    recent: ['消息', 'Messages'],
    org: ['组织', 'Organisation'],
    search: ['搜索', 'Search'],
    no_result: ['没有结果', 'No results'],
    im: ['聊天', 'Chats'],
    norviktype1: ['待办', 'To do'],
    norviktype2: ['提醒', 'Reminders'],
    norviktype3: ['公文', 'Documents'],
    norviktype4: ['邮件与公告', 'Mail & notices'],
    all: ['全部', 'All'],
    pin: ['置顶', 'Pin'],
    unpin: ['取消置顶', 'Unpin'],
    remove: ['删除', 'Remove'],
    ignore: ['忽略', 'Ignore'],
    ignore_all: ['全部忽略', 'Ignore all'],
    exit: ['退出', 'Exit'],
    minimize: ['最小化', 'Minimise'],
    about: ['关于', 'About'],
    loading: ['加载中…', 'Loading…'],
    wait: ['正在更新组织…', 'Updating the organisation…'],
    link_lost: ['网络已断开，正在重连…', 'Connection lost, reconnecting…'],
    send: ['发送', 'Send'],
    history: ['历史消息', 'History'],
    picture: ['图片', 'Picture'],
    file: ['文件', 'File'],
    accept: ['接收', 'Accept'],
    refuse: ['拒绝', 'Refuse'],
    resend: ['重发', 'Send again'],
    sending: ['发送中', 'Sending'],
    failed: ['发送失败', 'Not sent'],
    read: ['已送达', 'Delivered'],
    members: ['群成员', 'Members'],
    close: ['关闭', 'Close'],
    type_here: ['输入消息…', 'Type a message…'],
    enter_send: ['按 Enter 发送', 'Enter sends'],
    ctrl_send: ['按 Ctrl+Enter 发送', 'Ctrl+Enter sends'],
    uploading: ['上传中', 'Uploading'],
    downloading: ['下载中', 'Downloading'],
    done: ['完成', 'Done'],
    file_failed: ['传输失败', 'Transfer failed'],
    cancelled: ['已取消', 'Cancelled'],
    accepted: ['对方已接收', 'Accepted'],
    refused: ['对方已拒绝', 'Refused'],
    keyword: ['关键字', 'Keyword'],
    first: ['首页', 'First'],
    prev: ['上一页', 'Previous'],
    next: ['下一页', 'Next'],
    last: ['末页', 'Last'],
    pages: ['页', 'pages'],
    no_msg: ['没有消息', 'No messages'],
    ok: ['确定', 'OK'],
    cancel: ['取消', 'Cancel'],
    exit_app: ['退出程序', 'Exit the program'],
    min_tray: ['最小化到托盘', 'Minimise to the tray'],
    dont_ask: ['不再提示', 'Do not ask again'],
    new_msg: ['新消息', 'New messages'],
    pin_box: ['固定', 'Keep open'],
    general: ['常规', 'General'],
    chat: ['聊天', 'Chat'],
    msg_keep: ['OA消息保存天数', 'Keep OA messages (days)'],
    autostart: ['开机自动启动', 'Start with the desktop'],
    keep_top: ['主面板总在最前', 'Main panel always on top'],
    close_type: ['关闭主面板时', 'Closing the main panel'],
    audio: ['消息提示音', 'Message sound'],
    save_path: ['文件保存位置', 'Save files in'],
    choose: ['选择…', 'Choose…'],
    clear_cache: ['清除图片缓存', 'Clear picture cache'],
    cleared: ['已清除', 'Cleared'],
    save: ['保存', 'Save'],
    department: ['部门', 'Department'],
    position: ['职务', 'Position'],
    phone: ['电话', 'Phone'],
    mobile: ['手机', 'Mobile'],
    mail: ['邮箱', 'Mail'],
    unit: ['单位', 'Unit'],
    sign: ['签名', 'Mood'],
    chat_btn: ['发消息', 'Message'],
    system_msg: ['系统消息', 'System message'],
    open_folder: ['打开文件夹', 'Open folder'],
    mail_from: ['发件人', 'From'],
    error: ['错误', 'Error'],
  });
  // Shared widgets.
  V.addLabels({
    confirm: ['确认', 'Confirm'], yes: ['是', 'Yes'], no: ['否', 'No']
  });
  // Main panel: groups, friends, menus.
  V.addLabels({
    groups: ['群组', 'Groups'],
    friends: ['好友', 'Friends'],
    open: ['打开', 'Open'],
    card: ['个人资料', 'Card'],
    send_msg: ['发消息', 'Send a message'],
    remove_all: ['全部删除', 'Remove all'],
    remove_all_ask: ['删除这一类的全部消息？', 'Remove every message of this kind?'],
    oa_home: ['办公首页', 'OA home'],
    new_notice: ['发公告', 'New notice'],
    round_panel: ['切换到悬浮窗', 'Switch to the round panel'],
    unit_info: ['单位信息', 'Unit information'],
    member_count: ['人数', 'Members'],
    refresh: ['刷新', 'Refresh'],
    dept_group: ['创建部门群', 'Create a department group'],
    dept_group_ask: ['创建部门群：', 'Create the department group of'],
    new_group: ['创建群', 'New group'],
    no_groups: ['还没有群', 'No groups yet'],
    no_group_right: ['您没有创建群的权限', 'You may not create groups'],
    group_members: ['群成员', 'Members'],
    group_info: ['群资料', 'Group information'],
    leave_group: ['退出该群', 'Leave the group'],
    dissolve_group: ['解散该群', 'Dissolve the group'],
    new_friend_group: ['新建分组', 'New friend group'],
    rename: ['重命名', 'Rename'],
    delete_friend_group: ['删除分组', 'Delete the group'],
    delete_friend_group_ask: ['删除这个分组？', 'Delete this friend group?'],
    no_friends: ['还没有好友', 'No friends yet'],
    add_friend: ['加为好友', 'Add to friends'],
    remove_friend: ['删除好友', 'Remove from friends'],
    remove_friend_ask: ['从好友中删除？', 'Remove from your friends?'],
    friend_added: ['已加为好友', 'Added to your friends'],
  });
  // Person card.
  V.addLabels({
    edit_sign: ['点击修改签名', 'Click to change your mood'],
  });
  // Chat.
  V.addLabels({
    find_people: ['查找联系人或群', 'Find a person or a group'],
    maximize: ['最大化', 'Maximise'],
    group_panel: ['群资料', 'Group'],
    bulletin: ['群公告', 'Bulletin'],
    shared_files: ['群文件', 'Shared files'],
    search_members: ['搜索群成员', 'Search the members'],
    search_files: ['搜索群文件', 'Search the files'],
    my_nick: ['修改群昵称', 'My nickname'],
    add_temp: ['添加临时成员', 'Add temporary members'],
    leave_group: ['退出该群', 'Leave the group'],
    leave_confirm: ['确定退出这个群吗？', 'Leave this group?'],
    temp: ['临时', 'temporary'],
    manager: ['群主', 'owner'],
    show_card: ['查看资料', 'Show the card'],
    remove_temp: ['移出该群', 'Remove from the group'],
    temp_close: ['关闭聊天窗口会移除你添加的临时成员，确定关闭吗？',
                 'Closing the chat window removes the temporary members you added. Close it?'],
    nick_failed: ['群昵称没有修改成功', 'The nickname was not changed'],
    edit_bulletin: ['编辑公告', 'Edit the bulletin'],
    no_bulletin: ['暂无公告', 'No bulletin yet'],
    bulletin_saved: ['公告已提交', 'The bulletin was sent'],
    upload_file: ['上传文件', 'Upload a file'],
    no_files: ['暂无群文件', 'No shared files'],
    download: ['下载', 'Download'],
    downloaded: ['已下载', 'Downloaded'],
    delete_file_confirm: ['确定删除这个群文件吗？', 'Delete this shared file?'],
    history_window: ['全部消息记录', 'The whole history'],
    history_all: ['消息', 'Messages'],
    history_files: ['文件', 'Files'],
    history_pictures: ['图片', 'Pictures'],
    history_oa: ['OA消息', 'OA messages'],
    font: ['字体', 'Font'],
    font_size: ['字号', 'Size'],
    bold: ['加粗', 'Bold'],
    colour: ['颜色', 'Colour'],
    colour_black: ['黑色', 'Black'],
    colour_blue: ['蓝色', 'Blue'],
    colour_red: ['红色', 'Red'],
    colour_green: ['绿色', 'Green'],
    capture: ['截图', 'Capture'],
    clear_history: ['清空聊天记录', 'Clear the history'],
    clear_confirm: ['确定删除这个聊天的全部消息吗？', 'Remove every message of this chat?'],
    also_server: ['同时删除服务器上的记录', 'Also on the server'],
    remove_failed: ['删除失败', 'Nothing was removed'],
    copy: ['复制', 'Copy'],
    copy_picture: ['复制图片', 'Copy the picture'],
    copy_text: ['复制文字', 'Copy the text'],
    view_picture: ['查看图片', 'View'],
    save_as: ['另存为…', 'Save as…'],
    recall: ['撤回', 'Recall'],
    recalled_by_me: ['你撤回了一条消息', 'You recalled a message'],
    recalled_by: ['撤回了一条消息', ' recalled a message'],
    recall_too_old: ['消息发出已超过两分钟，不能撤回', 'The message is more than two minutes old and cannot be recalled'],
    recall_no_answer: ['撤回没有得到服务器的答复', 'The server did not answer the recall'],
    recall_failed: ['撤回失败', 'The message could not be recalled'],
    picture_loading: ['图片接收中…', 'Receiving the picture…'],
    picture_failed: ['图片接收失败', 'The picture did not arrive'],
    fetch_again: ['重新接收', 'Fetch it again'],
    voice: ['语音', 'Voice message'],
    play: ['播放', 'Play'],
    stop: ['停止', 'Stop'],
    open_file: ['打开', 'Open'],
    retry: ['重试', 'Try again'],
    withdraw: ['撤销发送', 'Withdraw'],
    withdrawn: ['对方已撤销该文件', 'The sender withdrew this file'],
    you_withdrew: ['你已撤销发送', 'You withdrew the file'],
    withdraw_failed: ['撤销失败', 'The file could not be withdrawn'],
    sent_file: ['已发送', 'Sent'],
    received_file: ['已接收', 'Received'],
    you_refused: ['已拒绝接收', 'You refused it'],
    download_failed: ['下载失败', 'The download failed'],
    upload_failed: ['上传失败', 'The upload failed'],
    no_download: ['这个文件无法下载', 'This file cannot be downloaded'],
    file_too_large: ['文件太大，上限', 'Too large: the limit is'],
    file_empty: ['空文件', 'an empty file'],
    file_answer_4: ['对方已接收文件', 'Accepted by the peer'],
    file_answer_5: ['对方已拒绝文件', 'Refused by the peer'],
    group_file_shared: ['已共享到群文件', 'Shared with the group'],
    server_shutdown: ['服务器正在关闭', 'The server is shutting down'],
    left_group: ['你已不在该群中', 'You are no longer in this group'],
    item_deleted: ['该联系人或群已不存在', 'This person or group no longer exists'],
    voice_clip: ['[语音]', '[Voice message]'],
  });
  // History.
  V.addLabels({
    h_chats: ['聊天', 'Chats'],
    h_oa: ['OA消息', 'OA'],
    h_notices: ['公告', 'Notices'],
    h_mail: ['邮件', 'Mail'],
    maximise: ['最大化', 'Maximise'],
    h_remove_history: ['删除聊天记录', 'Remove history'],
    h_remove_one_ask: ['删除这条消息？', 'Remove this message?'],
    h_remove_all_ask: ['删除与其的全部聊天记录？', 'Remove the whole history of this conversation?'],
    h_remove_server: ['同时删除服务器上的记录', 'Also remove it on the server'],
    h_remove_failed: ['删除失败', 'The history could not be removed'],
    h_since: ['起始', 'Since'],
    h_unread: ['未读', 'Unread'],
    h_read: ['已读', 'Read'],
    h_oa_type: ['类型', 'Type'],
    h_received: ['收到的公告', 'Received'],
    h_sent: ['发出的公告', 'Sent'],
    h_drafts: ['草稿', 'Drafts'],
    h_withdraw: ['撤回', 'Withdraw'],
    h_withdraw_ask: ['撤回这条公告？', 'Withdraw this notice?'],
    h_withdrawn: ['公告已撤回', 'The notice was withdrawn'],
    h_withdraw_failed: ['公告撤回失败', 'The notice could not be withdrawn'],
    h_edit: ['编辑', 'Edit'],
    h_delete_draft_ask: ['删除这份草稿？', 'Delete this draft?'],
    h_webmail: ['网页邮箱', 'Web mail'],
    h_all_senders: ['全部发件人', 'All senders'],
    h_mail_to: ['收件人', 'To'],
    h_prev_mail: ['上一封', 'Previous'],
    h_next_mail: ['下一封', 'Next'],
    h_mark_read: ['标记为已读', 'Mark as read'],
    h_delete_mail_ask: ['删除这封邮件？', 'Delete this mail?'],
    h_delete_attachments: ['同时删除已保存的附件', 'Also delete its saved attachments'],
    h_delete_failed: ['邮件删除失败', 'The mail could not be deleted'],
    h_no_accounts: ['没有邮箱账户', 'No mail accounts'],
    h_voice: ['语音', 'Voice clip'],
    h_play: ['播放', 'Play'],
    h_stop: ['停止', 'Stop'],
  });
  // Group windows.
  V.addLabels({
    groups_off: ['群功能已关闭', 'Groups are turned off on the server'],
    group_name: ['群名称', 'Group name'],
    group_mood: ['群简介', 'Description'],
    group_public: ['公开群', 'Public group'],
    search_people: ['按姓名查找', 'Find people by name'],
    chosen_members: ['已选成员', 'Chosen'],
    create: ['创建', 'Create'],
    temp_members: ['临时成员', 'Temporary members'],
    temp_member: ['临时', 'temporary'],
    temp_hint: ['临时成员在您退出程序时离开该群', 'Temporary members leave the group when you exit the program'],
    too_many: ['群成员最多', 'A group holds at most'],
    need_group_name: ['请输入群名称', 'Enter the group name'],
    creating: ['正在创建…', 'Creating…'],
    created: ['群已创建', 'The group was created'],
    create_failed: ['创建群失败', 'The group could not be created'],
    create_not_allowed: ['服务器不允许创建群', 'The server does not allow new groups'],
    no_answer: ['服务器没有及时回应，请稍后再试', 'The server did not answer in time; try again later'],
    saving: ['正在保存…', 'Saving…'],
    saved: ['已保存', 'Saved'],
    save_failed: ['保存失败', 'Not saved'],
    dissolve_ask: ['解散后所有成员都将离开该群，确定解散？', 'Every member leaves a dissolved group. Dissolve it?'],
    dissolving: ['正在解散…', 'Dissolving…'],
    change_photo: ['更换头像', 'Change photo'],
    uploading_photo: ['正在上传头像…', 'Uploading the photo…'],
    photo_uploaded: ['头像已上传，保存后生效', 'Photo uploaded; saving makes it the group\'s'],
    photo_failed: ['头像上传失败', 'The photo could not be uploaded'],
    group_missing: ['找不到该群', 'This group is not known here'],
  });
  // Notice windows.
  V.addLabels({
    notice: ['公告', 'Notice'],
    edit_notice: ['编辑公告', 'Edit notice'],
    notice_from: ['发布人：', 'From:'],
    notice_to: ['接收范围：', 'To:'],
    notice_subject: ['标题', 'Title'],
    attachments: ['附件', 'Attachments'],
    attach: ['添加附件', 'Attach a file'],
    save_draft: ['存草稿', 'Save draft'],
    saving: ['正在保存…', 'Saving…'],
    draft_saved: ['草稿已保存', 'Draft saved'],
    notice_sent: ['公告已发送', 'The notice was sent'],
    send_failed: ['公告发送失败', 'The notice was not sent'],
    notice_no_answer: ['服务器没有应答，可以再次发送', 'No answer from the server; you may send again'],
    no_recipients: ['请选择接收范围', 'Choose who receives the notice'],
    no_title: ['请输入标题', 'Enter a title'],
    not_online: ['网络未连接，公告暂时无法发送', 'You are offline; the notice cannot be sent now'],
    no_notice_right: ['您没有发布公告的权限', 'You may not send notices'],
    uploads_pending: ['还有附件正在上传，不带这些附件发送？', 'Some files are still uploading. Send without them?'],
    download: ['下载', 'Download'],
    downloaded: ['已下载', 'Downloaded'],
    one_download: ['请等待当前下载完成', 'Wait until the current download ends'],
    file_missing: ['文件已不存在', 'The file is no longer there'],
    choose_recipients: ['选择接收范围', 'Choose recipients'],
    my_dept: ['我的部门', 'My department'],
    my_unit: ['我的单位', 'My units'],
    main_unit: ['我的主单位', 'My main unit'],
    all_units: ['全部单位', 'All units'],
    add: ['添加', 'Add'],
    add_depts: ['添加下属部门', 'Add every department below'],
    not_in_org: ['组织中已没有该部门', 'This is no longer in the organisation'],
    notice_gone: ['该公告已撤回或删除', 'This notice was withdrawn or deleted'],
    notice_withdrawn: ['公告已撤回：', 'Notice withdrawn: '],
  });
  // Settings.
  V.addLabels({
    set_messages: ['消息', 'Messages'],
    set_files: ['文件', 'Files'],
    set_browser: ['浏览器', 'Browser'],
    set_hotkeys: ['快捷键', 'Hot keys'],
    mail_accounts: ['邮箱账号', 'Mail accounts'],
    set_popup: ['新消息弹出提示窗口', 'Show a popup for new messages'],
    set_popup_time: ['弹窗显示时间（秒）', 'Show the popup for (seconds)'],
    set_flashing: ['有新消息时闪烁', 'Flash for new messages'],
    set_flash_tray: ['托盘图标', 'The tray icon'],
    set_flash_chat: ['聊天消息', 'Chat messages'],
    set_flash_oa: ['OA消息', 'OA messages'],
    set_oa_not_recv: ['不接收以下OA消息', 'Do not receive these OA messages'],
    set_oa_other: ['其他OA消息', 'Other OA messages'],
    set_attach_path: ['邮件附件保存位置', 'Save mail attachments in'],
    set_browser_open: ['打开网页使用', 'Open web pages with'],
    set_browser_default: ['系统默认浏览器', 'The desktop\'s default browser'],
    set_browser_program: ['指定的程序', 'A program I choose'],
    set_browser_path: ['浏览器程序', 'Browser program'],
    set_browser_need_path: ['请先选择浏览器程序', 'Choose the browser program first'],
    set_hk_how: ['点击输入框，然后按下新的快捷键', 'Click a field, then press the new keys'],
    set_hk_capture: ['截屏', 'Screen capture'],
    set_hk_showhide: ['显示/隐藏面板', 'Show or hide the panel'],
    set_hk_panel: ['切换面板模式', 'Switch the panel mode'],
    set_hk_refresh: ['刷新悬浮窗背景', 'Refresh the round panel'],
    set_send_mode: ['发送消息', 'Sending messages'],
    set_hk_press: ['请按下快捷键…', 'Press the keys…'],
    set_hk_need_mod: ['快捷键需包含 Ctrl 或 Alt，或使用功能键', 'A hot key needs Ctrl or Alt, or a function key'],
    set_hk_in_use: ['该组合已用于：', 'Already used for:'],
    set_mail_add: ['添加', 'Add'],
    set_mail_edit: ['修改', 'Change'],
    set_mail_none: ['还没有邮箱账号', 'No mail accounts yet'],
    set_mail_address: ['邮箱地址', 'Mail address'],
    set_mail_password_kept: ['已保存；留空则保持不变', 'Saved; leave empty to keep it'],
    set_mail_server: ['收件服务器', 'Mail server'],
    set_mail_protocol: ['协议', 'Protocol'],
    set_mail_ssl: ['使用 SSL/TLS', 'Use TLS'],
    set_mail_name: ['显示名称', 'Display name'],
    set_mail_days: ['接收最近几天的邮件', 'Fetch the mail of the last (days)'],
    set_mail_test: ['测试', 'Test'],
    set_mail_testing: ['正在测试…', 'Testing…'],
    set_mail_ok: ['服务器接受了该账号', 'The server accepted the account'],
    set_mail_error: ['无法登录该账号', 'The account could not log in'],
    set_mail_need: ['请填写邮箱地址、密码和服务器', 'Enter the address, the password and the server'],
    set_mail_bad_port: ['端口应为 1 到 65535 之间的数字', 'The port is a number from 1 to 65535'],
    set_mail_save_failed: ['邮箱账号保存失败', 'The mail account could not be saved'],
    set_mail_saved: ['邮箱账号已保存', 'The mail account is saved'],
    set_mail_delete_ask: ['删除这个邮箱账号？', 'Remove this mail account?'],
    set_need_number: ['请输入 1 到 9999 之间的数字', 'Enter a number from 1 to 9999'],
    set_apply: ['应用', 'Apply'],
    set_saved: ['设置已保存', 'Settings saved'],
    set_lang_restart: ['新的语言在程序重新启动后生效：请在托盘菜单中选择“重新登录”。',
                       'The new language is used once the program starts again: choose "Log in again" in the tray menu.'],
  });
  // Tray list, round panel, about, pushed message, update information, admin console.
  V.addLabels({
    back_main: ['返回主面板', 'Back to the main panel'],
    offline_short: ['已断开', 'Offline'],
    product: ['Vantro', 'Vantro'],
    ver_client: ['客户端版本', 'Client version'],
    ver_oa_server: ['OA 服务器版本', 'OA server version'],
    ver_oa_build: ['OA 构建号', 'OA build'],
    ver_edition: ['产品版本', 'Edition'],
    ver_im_build: ['消息服务器构建号', 'Message server build'],
    push_title: ['消息推送', 'Message'],
    update_info: ['更新信息', 'Update information'],
    update_done: ['客户端已更新。', 'Vantro has been updated.'],
    admin_title: ['管理员控制台', 'Administrator console'],
    notice_senders: ['公告发布人', 'Notice senders'],
    group_settings: ['群组', 'Groups'],
    locked_users: ['锁定用户', 'Locked users'],
    change_password: ['修改密码', 'Password'],
    oa_auth: ['OA 认证', 'OA authentication'],
    org_loading: ['组织结构尚未同步完成，人员查找可能不完整', 'The organisation is still being loaded; people may be missing from searches'],
    person: ['人员（姓名或账号）', 'Person (name or account)'],
    scope: ['范围', 'Scope'],
    whole_org: ['全部单位', 'The whole organisation'],
    file_count: ['附件个数', 'Attachments'],
    file_size: ['附件大小 (KB)', 'Attachment size (KB)'],
    add: ['添加', 'Add'],
    from_org: ['从组织中选择…', 'Choose from the organisation…'],
    add_chosen: ['添加所选人员', 'Add the people chosen'],
    nobody_chosen: ['请先选择人员', 'Choose someone first'],
    no_senders: ['还没有公告发布人', 'No notice senders yet'],
    remove_sender_ask: ['取消该人员的公告发布权限？', 'Take the right to send notices from this person?'],
    group_status: ['群组功能', 'Groups'],
    groups_on: ['开启', 'On'],
    groups_off_opt: ['关闭', 'Off'],
    group_power: ['创建群组的权限', 'Who may create groups'],
    power_all: ['所有人', 'Everyone'],
    power_part: ['仅以下人员', 'Only the people below'],
    power_off: ['服务器未启用群组权限', 'The server does not use group permissions'],
    group_manager: ['群组管理员', 'Group manager'],
    nobody: ['（无）', '(nobody)'],
    no_locked: ['没有被锁定的用户', 'No account is locked'],
    unlock: ['解锁', 'Unlock'],
    unlock_all: ['全部解锁', 'Unlock all'],
    unlock_all_ask: ['解锁全部被锁定的用户？', 'Unlock every locked account?'],
    lock_time: ['锁定时间', 'Locked since'],
    not_supported: ['服务器不支持此功能', 'The server does not offer this'],
    oa_auth_on: ['使用 OA 认证登录', 'Log in through the OA system'],
    oa_address: ['OA 认证地址', 'OA authentication address'],
    old_password: ['原密码', 'Current password'],
    new_password: ['新密码', 'New password'],
    new_password2: ['确认新密码', 'New password again'],
    pwd_mismatch: ['两次输入的新密码不一致', 'The new passwords differ'],
    pwd_empty: ['请输入原密码和新密码', 'Enter the current and the new password'],
    request_sent: ['请求已发送…', 'Request sent…'],
    done_ok: ['服务器已接受', 'The server accepted it'],
    done_error: ['服务器拒绝了该请求', 'The server refused it'],
    exit_ask: ['退出管理员控制台？', 'Close the administrator console?'],
  });
  // Login: remembered servers.
  V.addLabels({
    delete_server: ['删除此服务器', 'Forget this server']
  });
  // Desktop: window frames and prompts.
  V.addLabels({
  });
  V.lang = 'zh_cn';
  V.setLang = function (code) {
    code = V.text(code);
    V.lang = V.labels[code] ? code : (code === 'zh_tw' ? 'zh_cn' : 'zh_cn');
    document.documentElement.lang = V.lang === 'en_us' ? 'en' : 'zh';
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
