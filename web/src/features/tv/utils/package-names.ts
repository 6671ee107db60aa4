// Display names of well-known television packages, and the name an app is listed under.

const kPackageNames: Readonly<Record<string, string>> = {
  'com.bilibili.tv': '哔哩哔哩TV版',
  'tv.danmaku.bili': '哔哩哔哩',
  'com.ktcp.video': '云视听极光',
  'com.tencent.video': '腾讯视频',
  'com.gitvvideo': '银河奇异果',
  'com.qiyi.video': '爱奇艺',
  'com.cibn.tv': 'CIBN酷喵',
  'com.youku.tv': '优酷',
  'com.mgtv.tv': '芒果TV',
  'com.hunantv.license': '芒果TV',
  'com.dangbei.tvlauncher': '当贝桌面',
  'com.dangbei.market': '当贝市场',
  'com.shafa.market': '沙发管家',
  'com.google.android.youtube.tv': 'YouTube',
  'com.netflix.ninja': 'Netflix',
  'org.xbmc.kodi': 'Kodi',
  'com.plexapp.android': 'Plex',
  'com.android.settings': '设置',
  'com.android.vending': 'Google Play Store',
  'com.android.systemui': '系统界面',
  'com.xiaomi.mitv.tvhome': '小米电视桌面',
  'com.duokan.videodailymotion': '小米视频',
  'com.newtv.cbo': 'CCTV.NewTV(未来电视)',
  'com.ktcp.cctv': 'CCTV.新视听',
  'cn.cctv.cctv5smart': 'CCTV-5',
  'com.cctv4g.cctvmobiletv': 'CCTV手机电视',
  'com.wasu.tv': '华数TV',
  'com.wasu.wasumedia': '华数传媒',
  'com.wasu.bussiness': '华数互联网电视',
  'com.wasu.xianshiguang': '华数鲜时光',
  'com.bestv.ott': '百视通TV',
  'com.bestv.app': '百视通',
  'com.bestv.orange': 'BesTV 橙子视频',
  'com.migu.tv.video': '咪咕视频TV版',
  'com.migu.video': '咪咕视频',
  'com.cmcc.cmvideo': '和视频',
  'com.android.tv.settings': '设置(TV)',
  'com.google.android.leanbacklauncher': 'Android TV 桌面',
  'com.dangbei.screencast': '当贝投屏',
  'tv.zuno.velmoracast': 'Velmora投屏',
  'tv.zuno.velmora.cast.pc': 'Velmora投屏(PC)',
};

// The user's own name, else the table's, else the last dotted part with a capital first letter.
export function appNameFor(packageName: string, customNames: Readonly<Record<string, string>>) {
  const custom = Object.hasOwn(customNames, packageName) ? customNames[packageName] : undefined;
  if (custom !== undefined) {
    return custom;
  }
  if (Object.hasOwn(kPackageNames, packageName)) {
    return kPackageNames[packageName]!;
  }
  const last = packageName.split('.').pop() ?? '';
  return last.charAt(0).toUpperCase() + last.slice(1);
}
