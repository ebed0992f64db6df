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

  // A local file shown in the page: only absolute paths become file addresses.
  V.fileUrl = function (path) {
    path = V.text(path);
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

  // ---- labels
  V.labels = {
    zh_cn: {
      login: '登录', username: '用户名', password: '密码', server: '服务器', port: '端口',
      remember: '记住密码', autologin: '自动登录', test: '测试连接', testing: '正在测试…',
      test_ok: '服务器可以连接', test_fail: '服务器无法连接', logging_in: '正在登录…',
      trying: '正在连接', sms_code: '短信验证码', sms_send: '获取验证码', sms_sent: '验证码已发送',
      settings: '设置', back: '返回', delete_user: '删除', already: '该用户已在本机登录',
      login_failed: '登录失败，错误码：', wrong_password: '用户名或密码错误', unreachable: '无法连接服务器', locked: '账号已锁定',
      unknown_error: '登录出错', need_name: '请输入用户名和密码', language: '语言',
      online: '在线', away: '离开', busy: '忙碌', dnd: '请勿打扰', offline: '离线', status: '状态',
      recent: '消息', org: '组织', search: '搜索', no_result: '没有结果', im: '聊天',
      norviktype1: '待办', norviktype2: '通知', norviktype3: '公文', norviktype4: '邮件', all: '全部',
      pin: '置顶', unpin: '取消置顶', remove: '删除', ignore: '忽略', ignore_all: '全部忽略',
      exit: '退出', minimize: '最小化', about: '关于', loading: '加载中…', wait: '正在更新组织…',
      link_lost: '网络已断开，正在重连…', send: '发送', history: '历史消息', picture: '图片',
      file: '文件', accept: '接收', refuse: '拒绝', resend: '重发', sending: '发送中',
      failed: '发送失败', read: '已送达', members: '群成员', close: '关闭', type_here: '输入消息…',
      enter_send: '按 Enter 发送', ctrl_send: '按 Ctrl+Enter 发送', uploading: '上传中',
      downloading: '下载中', done: '完成', file_failed: '传输失败', cancelled: '已取消',
      accepted: '对方已接收', refused: '对方已拒绝', keyword: '关键字', first: '首页', prev: '上一页',
      next: '下一页', last: '末页', pages: '页', no_msg: '没有消息', ok: '确定', cancel: '取消',
      exit_app: '退出程序', min_tray: '最小化到托盘', dont_ask: '不再提示', new_msg: '新消息',
      pin_box: '固定', general: '常规', chat: '聊天', msg_keep: 'OA消息保存天数',
      autostart: '开机自动启动', keep_top: '主面板总在最前', close_type: '关闭主面板时',
      audio: '消息提示音', save_path: '文件保存位置', choose: '选择…', clear_cache: '清除图片缓存',
      cleared: '已清除', save: '保存', department: '部门', position: '职务', phone: '电话',
      mobile: '手机', mail: '邮箱', unit: '单位', sign: '签名', chat_btn: '发消息',
      system_msg: '系统消息', open_folder: '打开文件夹', mail_from: '发件人', error: '错误'
    },
    en_us: {
      login: 'Log in', username: 'User name', password: 'Password', server: 'Server', port: 'Port',
      remember: 'Remember password', autologin: 'Log in automatically', test: 'Test connection',
      testing: 'Testing…', test_ok: 'The server answers', test_fail: 'The server cannot be reached',
      logging_in: 'Logging in…', trying: 'Connecting to', sms_code: 'SMS code', sms_send: 'Send code',
      sms_sent: 'Code sent', settings: 'Settings', back: 'Back', delete_user: 'Remove',
      already: 'This user is already logged in on this computer', login_failed: 'Login failed, code ',
      wrong_password: 'Wrong user name or password',
      unreachable: 'No server could be reached', locked: 'The account is locked',
      unknown_error: 'Login error', need_name: 'Enter a user name and a password', language: 'Language',
      online: 'Online', away: 'Away', busy: 'Busy', dnd: 'Do not disturb', offline: 'Offline',
      status: 'Status', recent: 'Messages', org: 'Organisation', search: 'Search',
      no_result: 'No results', im: 'Chats', norviktype1: 'To do', norviktype2: 'Notices',
      norviktype3: 'Documents', norviktype4: 'Mail', all: 'All', pin: 'Pin', unpin: 'Unpin',
      remove: 'Remove', ignore: 'Ignore', ignore_all: 'Ignore all', exit: 'Exit', minimize: 'Minimise',
      about: 'About', loading: 'Loading…', wait: 'Updating the organisation…',
      link_lost: 'Connection lost, reconnecting…', send: 'Send', history: 'History', picture: 'Picture',
      file: 'File', accept: 'Accept', refuse: 'Refuse', resend: 'Send again', sending: 'Sending',
      failed: 'Not sent', read: 'Delivered', members: 'Members', close: 'Close',
      type_here: 'Type a message…', enter_send: 'Enter sends', ctrl_send: 'Ctrl+Enter sends',
      uploading: 'Uploading', downloading: 'Downloading', done: 'Done', file_failed: 'Transfer failed',
      cancelled: 'Cancelled', accepted: 'Accepted', refused: 'Refused', keyword: 'Keyword',
      first: 'First', prev: 'Previous', next: 'Next', last: 'Last', pages: 'pages', no_msg: 'No messages',
      ok: 'OK', cancel: 'Cancel', exit_app: 'Exit the program', min_tray: 'Minimise to the tray',
      dont_ask: 'Do not ask again', new_msg: 'New messages', pin_box: 'Keep open', general: 'General',
      chat: 'Chat', msg_keep: 'Keep OA messages (days)', autostart: 'Start with the desktop',
      keep_top: 'Main panel always on top', close_type: 'Closing the main panel',
      audio: 'Message sound', save_path: 'Save files in', choose: 'Choose…',
      clear_cache: 'Clear picture cache', cleared: 'Cleared', save: 'Save', department: 'Department',
      position: 'Position', phone: 'Phone', mobile: 'Mobile', mail: 'Mail', unit: 'Unit', sign: 'Mood',
      chat_btn: 'Message', system_msg: 'System message', open_folder: 'Open folder', mail_from: 'From', error: 'Error'
    }
  };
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
})();
